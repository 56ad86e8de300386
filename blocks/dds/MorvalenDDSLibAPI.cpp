// SPDX-License-Identifier: Apache-2.0
// The DDS mixer: tq::morvalen::dds_mixer::DdsMixer.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/family.hpp"

namespace morvalen {
namespace {

// Describes the DDS mixer to the shared reader and turns the record it fills into a design
// document. The two parameter tables bind names in the description to fields of the record, the
// builder writes that record out, and the family ties both to a flow mode and a write-back shape.
// The recipe on the last line is made from that family alone. A field whose entry is absent keeps
// its default here, so an omitted "SSR" reaches the design as 1.
struct DDSSpec {
  std::string designName;
  std::string dataType;
  int32_t windowSize = 0;
  int32_t mixerMode = 0;
  int32_t phaseIncr = 0;
  int32_t initialPhaseOffset = 0;
  int32_t ssr = 1;
  int32_t samplingRate = 0;
  int32_t interfaceType = 0;  // 1 stream, anything else window
};

constexpr Param<DDSSpec> ddsTemplateParams[] = {
    {"DataType", convert::typeWord<&DDSSpec::dataType>},
    {"WindowSize", convert::integer<&DDSSpec::windowSize>},
    {"MixerMode", convert::integer<&DDSSpec::mixerMode>},
    {"InterfaceType", convert::integer<&DDSSpec::interfaceType>},
    {"SSR", convert::integer<&DDSSpec::ssr>},
};

// The phase parameters are spelled with lower-case initials here, capitals in the design.
constexpr Param<DDSSpec> ddsConstructorParams[] = {
    {"SamplingRate", convert::integer<&DDSSpec::samplingRate>},
    {"phaseIncr", convert::integer<&DDSSpec::phaseIncr>},
    {"initialPhaseOffset", convert::integer<&DDSSpec::initialPhaseOffset>},
};

// The family's name in the list (common/blocks.def).
constexpr std::string_view kDdsFamily = "dds";

// The flow takes the sizes and phases as unsigned 32-bit numbers; only "SSR" keeps its sign.
bool buildJsonDDSSpec(rapidjson::Document& design, const DDSSpec& spec) {
  DesignWriter(design, spec.designName, designTypeOf(kDdsFamily))
      .text("DataType", spec.dataType)
      .unsigned32("WindowSize", spec.windowSize)
      .unsigned32("MixerMode", spec.mixerMode)
      .unsigned32("PhaseIncr", spec.phaseIncr)
      .unsigned32("InitialPhaseOffset", spec.initialPhaseOffset)
      .interfaceWord("InterfaceType", spec.interfaceType)
      .signed32("SSR", spec.ssr)
      .unsigned32("SamplingRate", spec.samplingRate)
      .finish();
  // No value of the record lacks a form in the design, so this builder cannot fail and the family
  // names no function to explain a failure.
  return true;
}

constexpr std::string_view kUnsignedInDesign =
    "the design takes its 32 bits as an unsigned number (-1 gives 4294967295)";

constexpr Meaning ddsMeanings[] = {
    {"WindowSize", kUnsignedInDesign},
    {"MixerMode", kUnsignedInDesign},
    {"InterfaceType", "1 selects the stream interface, any other value the window interface"},
    {"SamplingRate", kUnsignedInDesign},
    {"phaseIncr", kUnsignedInDesign},
    {"initialPhaseOffset", kUnsignedInDesign},
};
// Passes although "DataType" and "SSR" have no meaning row, so a row is optional for a parameter.
static_assert(meaningsNameParameters<ddsMeanings, ddsTemplateParams, ddsConstructorParams>());

// The middle text is the condition under which a list applies; it is empty because neither list
// depends on a parameter value.
constexpr TableInfo ddsTables[] = {
    {"tmpl_params", "", paramInfo<ddsTemplateParams, ddsMeanings>},
    {"ctor_params", "", paramInfo<ddsConstructorParams, ddsMeanings>},
};

constexpr Family<DDSSpec> dds{kDdsFamily,
                              {ddsTemplateParams, always<ddsConstructorParams>},
                              buildJsonDDSSpec,
                              MORVALEN_FLOW_MODE_SIGNAL,
                              SynthInfoShape::WithCoefficients,
                              ddsTables};

}  // namespace

// constinit demands constant initialization, so the recipe is ready before any dynamic initializer
// runs.
constinit const BlockRecipe blocks::morvalenDDSMixer = recipe<dds>();

}  // namespace morvalen
