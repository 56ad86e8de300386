// SPDX-License-Identifier: Apache-2.0
// The eleven FIR filters (tq::morvalen::fir::*): one record, one reader, one builder; the blocks
// differ only in what they fix after reading.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/family.hpp"

namespace morvalen {
namespace {

// Describes eleven FIR blocks that share one record, one pair of tables and one builder. A
// description is read into the record the same way for each of them; then a function generated
// from the block's constant overwrites what the block fixes, and the builder writes the result.
// The order matters: fixing the factors before the read would let the description's values win.
// Symmetry and half-band have no table row, so those constants are their only source.
struct FirSpec {
  std::string designName;
  std::string dataType;
  std::string coefType;
  int32_t firLength = 0;
  // Both factors start at 1, meaning no rate change, so a block that keeps the value read still
  // has a usable factor when the entry is absent.
  int32_t decimateFactor = 1;
  int32_t interpolateFactor = 1;
  bool symmetric = false;
  bool halfBand = false;
  int32_t shift = 0;
  int32_t roundMode = 0;
  int32_t inputWindowSize = 0;
  int32_t samplingRate = 0;
  bool coeffReload = false;
  int32_t cascadeLength = 0;
  int32_t interfaceType = 0;  // 1 stream, anything else window
};

// Both factors are listed for every block, even one that fixes them, so a description that gives
// them is not refused for an unknown name.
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

// The family's name in the list (common/blocks.def).
constexpr std::string_view kFirFamily = "fir";

// The design's names differ from the description's, often by more than the hyphens: "FirLength"
// becomes "Number-of-Taps" and "InputWindowSize" becomes "BlockSize". A new parameter therefore
// needs its name in the table and its design name here.
bool buildJsonFirSpec(rapidjson::Document& design, const FirSpec& spec) {
  DesignWriter(design, spec.designName, designTypeOf(kFirFamily))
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
  // Nothing in the record can be inexpressible: an interface value other than 1 still has a word,
  // that of the window interface.
  return true;
}

constexpr Meaning firMeanings[] = {
    {"InterfaceType", "1 selects the stream interface, any other value the window interface"},
    {"Coeffs",
     "the filter coefficients: the reader drops them, the write-back copies the entry into "
     "\"synth_info\""},
    {"CascadeLength", "the design has \"CascadeLength\" only when it is greater than 0"},
};
static_assert(meaningsNameParameters<firMeanings, firTemplateParams, firConstructorParams>());

constexpr TableInfo firTables[] = {
    {"tmpl_params", "", paramInfo<firTemplateParams, firMeanings>},
    {"ctor_params", "", paramInfo<firConstructorParams, firMeanings>},
};

// WithCoefficients goes with the ignored "Coeffs" row: the record has no field for the
// coefficients, so appendSynthInfo finds them again in the description.
constexpr Family<FirSpec> fir{kFirFamily,
                              {firTemplateParams, always<firConstructorParams>},
                              buildJsonFirSpec,
                              MORVALEN_FLOW_MODE_SIGNAL,
                              SynthInfoShape::WithCoefficients,
                              firTables};

// What a block implies. An empty factor keeps the value read (1 when none was given); a fixed
// one replaces it, after the description's value was still converted.
struct FirBlock {
  // The order of these fields matters, because the constants below are initialized by position:
  // decimation, interpolation, symmetric, half-band.
  std::optional<int32_t> decimateFactor;
  std::optional<int32_t> interpolateFactor;
  bool symmetric;
  bool halfBand;
};

// Gives the empty optional a readable name in the constants below.
constexpr std::nullopt_t asRead = std::nullopt;

constexpr FirBlock firSrSym{1, 1, true, false};
constexpr FirBlock firSrAsym{1, 1, false, false};
// A decimator takes its decimation factor from the description and pins interpolation to 1; the
// interpolators below do the reverse.
constexpr FirBlock firDecimateSym{asRead, 1, true, false};
constexpr FirBlock firDecimateAsym{asRead, 1, false, false};
constexpr FirBlock firInterpolateSym{1, asRead, true, false};
constexpr FirBlock firInterpolateAsym{1, asRead, false, false};
// The fractional blocks pin neither factor, so 3 and 2 in the description stay 3 and 2 in the
// design.
constexpr FirBlock firInterpolateFractSym{asRead, asRead, true, false};
constexpr FirBlock firInterpolateFractAsym{asRead, asRead, false, false};
// The half-band blocks fix both factors, so the ratio is 2 whatever the description says.
constexpr FirBlock firDecimateHb{2, 1, true, true};
constexpr FirBlock firInterpolateHb{1, 2, true, true};

// The constant is a template argument by reference, so it must have static storage, as the
// namespace-scope constants above do. Each block thus gets its own plain function with no state to
// pass.
template <const FirBlock& Block>
void fixFir(FirSpec& spec) {
  // For firDecimateSym, a description with "DecimateFactor" 4 and "InterpolateFactor" 3 ends with
  // 4, kept because the optional is empty, and 1, which replaces the 3.
  spec.decimateFactor = Block.decimateFactor.value_or(spec.decimateFactor);
  spec.interpolateFactor = Block.interpolateFactor.value_or(spec.interpolateFactor);
  // Assigned without a fallback: no description entry can set these two, so there is no value to
  // keep.
  spec.symmetric = Block.symmetric;
  spec.halfBand = Block.halfBand;
}

// Joins the shared family to one block's fix, so a new filter needs just a FirBlock constant and a
// definition below.
template <const FirBlock& Block>
constexpr BlockRecipe firRecipe = recipe<fir, fixFir<Block>>();

}  // namespace

// Each definition pairs a public block with its constant; a wrong pairing would still compile,
// since all the constants have the same type.
constinit const BlockRecipe blocks::morvalenFirSrSym = firRecipe<firSrSym>;
constinit const BlockRecipe blocks::morvalenFirSrAsym = firRecipe<firSrAsym>;
constinit const BlockRecipe blocks::morvalenFirDecimateSym = firRecipe<firDecimateSym>;
constinit const BlockRecipe blocks::morvalenFirDecimateAsym = firRecipe<firDecimateAsym>;
constinit const BlockRecipe blocks::morvalenFirInterpolateSym = firRecipe<firInterpolateSym>;
constinit const BlockRecipe blocks::morvalenFirInterpolateAsym = firRecipe<firInterpolateAsym>;
constinit const BlockRecipe blocks::morvalenFirInterpolateFractSym =
    firRecipe<firInterpolateFractSym>;
constinit const BlockRecipe blocks::morvalenFirInterpolateFractAsym =
    firRecipe<firInterpolateFractAsym>;
// The resampler is the asymmetric fractional interpolator under another class name.
constinit const BlockRecipe blocks::morvalenFirResampler = firRecipe<firInterpolateFractAsym>;
constinit const BlockRecipe blocks::morvalenFirDecimateHb = firRecipe<firDecimateHb>;
constinit const BlockRecipe blocks::morvalenFirInterpolateHb = firRecipe<firInterpolateHb>;

}  // namespace morvalen
