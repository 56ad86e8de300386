// The eleven FIR filters (tq::morvalen::fir::*): one record, one reader, one builder; the blocks
// differ only in what their entry points fix after reading.
#include <cstdint>
#include <optional>
#include <string>

#include <morvalen/ip_blocks.h>

#include "common/entry_point.hpp"

namespace morvalen {
namespace {

// Carries the values from the reader to the builder. The initial values are what a parameter
// absent from the description leaves behind, so the factors start at 1, meaning no rate change,
// rather than 0.
struct FirSpec {
  std::string designName;
  std::string dataType;
  std::string coefType;
  int32_t firLength = 0;
  int32_t decimateFactor = 1;
  int32_t interpolateFactor = 1;
  // No parameter row fills this flag or `halfBand`; both come from the block's `FirBlock`.
  bool symmetric = false;
  bool halfBand = false;
  int32_t shift = 0;
  int32_t roundMode = 0;
  int32_t inputWindowSize = 0;
  int32_t samplingRate = 0;
  bool coeffReload = false;
  // Left at 0, it keeps "CascadeLength" out of the design document.
  int32_t cascadeLength = 0;
  int32_t interfaceType = 0;  // 1 stream, anything else window
};

// Pairs each template parameter with the field it fills and the conversion applied. The names are
// those of the description, not of the design document: "InputWindowSize" is written out as
// "BlockSize".
constexpr Param<FirSpec> firTemplateParams[] = {
    {"DataType", convert::typeWord<&FirSpec::dataType>},
    {"CoefType", convert::typeWord<&FirSpec::coefType>},
    {"FirLength", convert::integer<&FirSpec::firLength>},
    {"Shift", convert::integer<&FirSpec::shift>},
    {"RoundMode", convert::integer<&FirSpec::roundMode>},
    {"InputWindowSize", convert::integer<&FirSpec::inputWindowSize>},
    {"InterpolateFactor", convert::integer<&FirSpec::interpolateFactor>},
    {"DecimateFactor", convert::integer<&FirSpec::decimateFactor>},
    {"CoeffReload", convert::nonZero<&FirSpec::coeffReload>},
    {"InterfaceType", convert::integer<&FirSpec::interfaceType>},
};

// The coefficients are accepted and dropped: they reach only the write-back, which copies them
// straight from the description.
constexpr Param<FirSpec> firConstructorParams[] = {
    {"Coeffs", convert::ignored<FirSpec>},
    {"SamplingRate", convert::integer<&FirSpec::samplingRate>},
    {"CascadeLength", convert::integer<&FirSpec::cascadeLength>},
};

// A false result ends the synthesis before the fix, the builder and the flow run.
bool parseJsonSpec(const rapidjson::Value& description, FirSpec& spec) {
  constexpr ReadingRules<FirSpec> rules{firTemplateParams, always<firConstructorParams>};
  return readDescription(description, spec, rules);
}

// The order of the calls is the order of the members in "Design-Spec", so moving a line changes
// the written document. A `firLength` of 64 appears as "Number-of-Taps": 64.
void buildJsonFirSpec(rapidjson::Document& design, const FirSpec& spec) {
  DesignWriter(design, spec.designName, "FIR")
      .text("Data-Type", spec.dataType)
      .text("Coeff-Type", spec.coefType)
      .signed32("Number-of-Taps", spec.firLength)
      .signed32("Decimation-Factor", spec.decimateFactor)
      .signed32("Interpolation-Factor", spec.interpolateFactor)
      .boolean("Symmetric", spec.symmetric)
      .boolean("HalfBand", spec.halfBand)
      .signed32("Shift", spec.shift)
      .signed32("Round-Mode", spec.roundMode)
      .signed32("BlockSize", spec.inputWindowSize)
      .signed32("Sampling-Rate", spec.samplingRate)
      .boolean("ReloadCoeff", spec.coeffReload)
      .signed32IfPositive("CascadeLength", spec.cascadeLength)
      .interfaceWord("InterfaceType", spec.interfaceType)
      .finish();
}

// `alwaysBuilds` wraps the void builder because the family expects one that returns bool. The 0 is
// the flow mode, and the last value makes the write-back include the "Coeffs" entries.
constexpr Family<FirSpec> fir{parseJsonSpec, alwaysBuilds<FirSpec, buildJsonFirSpec>, 0,
                              SynthInfoShape::WithCoefficients};

// What a block implies. An empty factor keeps the value read (1 when none was given); a fixed
// one replaces it, after the description's value was still converted.
struct FirBlock {
  std::optional<int32_t> decimateFactor;
  std::optional<int32_t> interpolateFactor;
  // Plain flags, unlike the optional factors: the description has no say in them, so every block
  // must state both.
  bool symmetric;
  bool halfBand;
};

constexpr std::nullopt_t asRead = std::nullopt;

// Fields in order: decimation, interpolation, symmetric, half-band. Both factors are fixed here,
// so a "DecimateFactor" of 4 in the description still ends up as 1.
constexpr FirBlock firSrSym{1, 1, true, false};
constexpr FirBlock firSrAsym{1, 1, false, false};
// A "DecimateFactor" of 4 is kept, while interpolation is held at 1 whatever the description
// gives.
constexpr FirBlock firDecimateSym{asRead, 1, true, false};
constexpr FirBlock firDecimateAsym{asRead, 1, false, false};
constexpr FirBlock firInterpolateSym{1, asRead, true, false};
constexpr FirBlock firInterpolateAsym{1, asRead, false, false};
// Both factors come from the description, for example 3 up and 2 down. With neither given, both
// stay 1 and the record is fixed just as for `firSrSym`.
constexpr FirBlock firInterpolateFractSym{asRead, asRead, true, false};
constexpr FirBlock firInterpolateFractAsym{asRead, asRead, false, false};
// The half-band rows fix the changing factor at 2, so neither factor can be chosen by the
// description.
constexpr FirBlock firDecimateHb{2, 1, true, true};
constexpr FirBlock firInterpolateHb{1, 2, true, true};

// The fix runs between reading and building, so it overrides what was read and the builder sees
// the final record. Capturing `block` by reference is fine because `synthesise` calls the lambda
// before it returns.
int synthesiseFir(rapidjson::Document& description, const FirBlock& block) {
  return synthesise(description, fir, [&block](FirSpec& spec) {
    // With 4 read, a row holding `asRead` gives 4 and one holding 2 gives 2.
    spec.decimateFactor = block.decimateFactor.value_or(spec.decimateFactor);
    spec.interpolateFactor = block.interpolateFactor.value_or(spec.interpolateFactor);
    spec.symmetric = block.symmetric;
    spec.halfBand = block.halfBand;
  });
}

}  // namespace
}  // namespace morvalen

using morvalen::synthesiseFir;

// Returns 0 on success and 1 on failure, as do the other entry points. `d` is both input and
// output: "synth_info" is appended to it once the flow has succeeded.
MORVALEN_IP_API int morvalenFirSrSym(rapidjson::Document& d) {
  return synthesiseFir(d, morvalen::firSrSym);
}
MORVALEN_IP_API int morvalenFirSrAsym(rapidjson::Document& d) {
  return synthesiseFir(d, morvalen::firSrAsym);
}
MORVALEN_IP_API int morvalenFirDecimateSym(rapidjson::Document& d) {
  return synthesiseFir(d, morvalen::firDecimateSym);
}
MORVALEN_IP_API int morvalenFirDecimateAsym(rapidjson::Document& d) {
  return synthesiseFir(d, morvalen::firDecimateAsym);
}
MORVALEN_IP_API int morvalenFirInterpolateSym(rapidjson::Document& d) {
  return synthesiseFir(d, morvalen::firInterpolateSym);
}
MORVALEN_IP_API int morvalenFirInterpolateAsym(rapidjson::Document& d) {
  return synthesiseFir(d, morvalen::firInterpolateAsym);
}
MORVALEN_IP_API int morvalenFirInterpolateFractSym(rapidjson::Document& d) {
  return synthesiseFir(d, morvalen::firInterpolateFractSym);
}
MORVALEN_IP_API int morvalenFirInterpolateFractAsym(rapidjson::Document& d) {
  return synthesiseFir(d, morvalen::firInterpolateFractAsym);
}
// The resampler is the asymmetric fractional interpolator under another class name. It goes
// through the internal procedure rather than the exported symbol, which another library loaded
// with global scope could interpose.
MORVALEN_IP_API int morvalenFirResampler(rapidjson::Document& d) {
  // Sharing the row means that a change to `firInterpolateFractAsym` alters both blocks.
  return synthesiseFir(d, morvalen::firInterpolateFractAsym);
}
MORVALEN_IP_API int morvalenFirDecimateHb(rapidjson::Document& d) {
  return synthesiseFir(d, morvalen::firDecimateHb);
}
MORVALEN_IP_API int morvalenFirInterpolateHb(rapidjson::Document& d) {
  return synthesiseFir(d, morvalen::firInterpolateHb);
}
