// SPDX-License-Identifier: Apache-2.0
// The FFTs: tq::morvalen::fft::FftDit1Ch and tq::morvalen::fft::DynPtFftDit1Ch, which differ
// only in the dynamic-point-size flag.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/family.hpp"

namespace morvalen {
namespace {

// Describes both FFT blocks with one record, one set of tables and one builder. The template
// parameters are read first, because the interface value they leave in the record picks which of
// two constructor-parameter lists applies, or none. The builder then writes the whole record,
// including fields the chosen list could not set, which go out with the defaults given here. The
// dynamic-size flag has no table row: a small function attached to the second recipe sets it.
struct FFTSpec {
  std::string designName;
  std::string dataType;
  int32_t pointSize = 0;
  int32_t windowSize = 0;
  bool inverseFFT = false;
  int32_t shift = 0;
  int32_t cascadeLength = 0;
  // The stream list has no "SamplingRate" row, so a stream FFT is written with this 200; a window
  // FFT has it only when the description gives no rate.
  int32_t samplingRate = 200;
  int32_t interfaceType = 0;  // 0 window, 1 stream; the reader refuses every other value
  int32_t parallelPower = 0;
  bool dynamicPointSize = false;
};

constexpr Param<FFTSpec> fftTemplateParams[] = {
    {"DataType", convert::typeWord<&FFTSpec::dataType>},
    {"PointSize", convert::integer<&FFTSpec::pointSize>},
    {"WindowSize", convert::integer<&FFTSpec::windowSize>},
    {"Shift", convert::integer<&FFTSpec::shift>},
    {"isInverseFFT", convert::nonZero<&FFTSpec::inverseFFT>},
    {"InterfaceType", convert::integer<&FFTSpec::interfaceType>},
};

// "ParallelPower" is absent here, so a window description that names it is refused as an unknown
// name and the design shows the default 0.
constexpr Param<FFTSpec> fftWindowConstructorParams[] = {
    {"SamplingRate", convert::integer<&FFTSpec::samplingRate>},
    {"CascadeLength", convert::integer<&FFTSpec::cascadeLength>},
};

constexpr Param<FFTSpec> fftStreamConstructorParams[] = {
    {"CascadeLength", convert::integer<&FFTSpec::cascadeLength>},
    {"ParallelPower", convert::integer<&FFTSpec::parallelPower>},
};

// The interface the template parameters chose decides which constructor parameters exist.
std::optional<ParamTable<FFTSpec>> fftConstructorParams(const FFTSpec& spec) {
  // Reads the record while it is only partly filled: "InterfaceType" must already be stored, or
  // its default 0 would pick the window list.
  switch (spec.interfaceType) {
    case 0:
      return fftWindowConstructorParams;
    case 1:
      return fftStreamConstructorParams;
    default:
      // With a value such as 2 there is no list to read against; this is the case
      // Refusal::Kind::NoConstructorList describes.
      return std::nullopt;
  }
}

// The family's name in the list (common/blocks.def).
constexpr std::string_view kFftFamily = "fft";

// Every member is written whichever interface was chosen; "CascadeLength" only when positive.
bool buildJsonFFTSpec(rapidjson::Document& design, const FFTSpec& spec) {
  DesignWriter(design, spec.designName, designTypeOf(kFftFamily))
      .text("DataType", spec.dataType)
      .signed32("PointSize", spec.pointSize)
      .signed32("WindowSize", spec.windowSize)
      .boolean("InverseFFT", spec.inverseFFT)
      .signed32("Shift", spec.shift)
      .signed32("SamplingRate", spec.samplingRate)
      .signed32IfPositive("CascadeLength", spec.cascadeLength)
      .interfaceWord("InterfaceType", spec.interfaceType)
      .signed32("ParallelPower", spec.parallelPower)
      .boolean("DynamicPointSize", spec.dynamicPointSize)
      .finish();
  return true;
}

constexpr Meaning fftMeanings[] = {
    {"isInverseFFT", "true selects the inverse FFT"},
    {"InterfaceType",
     "0 selects the window interface, 1 the stream interface, each with its own constructor "
     "parameters"},
    {"CascadeLength", "the design has \"CascadeLength\" only when it is greater than 0"},
};
// All three lists are given, since "ParallelPower" and "SamplingRate" each occur in only one of
// the constructor lists.
static_assert(meaningsNameParameters<fftMeanings, fftTemplateParams, fftWindowConstructorParams,
                                     fftStreamConstructorParams>());

// The conditions repeat the cases of fftConstructorParams as text, so a change to that switch must
// be made here too.
constexpr TableInfo fftTables[] = {
    {"tmpl_params", "", paramInfo<fftTemplateParams, fftMeanings>},
    {"ctor_params", "InterfaceType=0", paramInfo<fftWindowConstructorParams, fftMeanings>},
    {"ctor_params", "InterfaceType=1", paramInfo<fftStreamConstructorParams, fftMeanings>},
};

// The third item of the reader's part names the parameter that chose the list, so a refusal can
// report it with its value.
constexpr Family<FFTSpec> fft{kFftFamily,
                              {fftTemplateParams, fftConstructorParams, "InterfaceType"},
                              buildJsonFFTSpec,
                              MORVALEN_FLOW_MODE_SIGNAL,
                              SynthInfoShape::WithCoefficients,
                              fftTables};

// Only the dynamic block's recipe uses this; the other keeps the field's default of false.
void setDynamicPointSize(FFTSpec& spec) { spec.dynamicPointSize = true; }

}  // namespace

constinit const BlockRecipe blocks::morvalenFFTDit1Ch = recipe<fft>();
constinit const BlockRecipe blocks::morvalenDynPtFFTDit1Ch = recipe<fft, setDynamicPointSize>();

}  // namespace morvalen
