// The procedure every entry point runs: read, fix, build, run the flow, write back.
#ifndef MORVALEN_COMMON_ENTRY_POINT_HPP
#define MORVALEN_COMMON_ENTRY_POINT_HPP

#include <cstdint>

#include <rapidjson/document.h>

#include <morvalen/flow.h>

#include "common/description.hpp"
#include "common/design_document.hpp"
#include "common/synth_info.hpp"

namespace morvalen {

// What makes a family: how it reads, how it builds its design document (false when the record
// cannot be expressed, in which case the flow is not called), the flow mode, and the shape of
// its "synth_info".
template <class Spec>
struct Family {
  bool (*parse)(const rapidjson::Value& description, Spec& spec);
  bool (*build)(rapidjson::Document& design, const Spec& spec);
  int32_t flowMode;
  SynthInfoShape synthInfo;
};

// Adapts a builder that can express every record.
template <class Spec, void (*Build)(rapidjson::Document&, const Spec&)>
bool alwaysBuilds(rapidjson::Document& design, const Spec& spec) {
  Build(design, spec);
  return true;
}

inline constexpr int kSynthesised = 0;
inline constexpr int kFailed = 1;

// Runs one synthesis. `fixRecord` sets what the block itself implies, after reading. The record
// and the design document are locals: they are released on every path, also when a conversion
// error passes through. The description changes only on success.
template <class Spec, class FixRecord>
int synthesise(rapidjson::Document& description, const Family<Spec>& family,
               FixRecord fixRecord) {
  Spec spec{};
  if (!family.parse(description, spec)) return kFailed;
  fixRecord(spec);
  DesignDocument design;
  if (!family.build(design.get(), spec)) return kFailed;
  if (morvalenFlow(&design.get(), family.flowMode) != MORVALEN_FLOW_OK) return kFailed;
  appendSynthInfo(description, spec.designName, family.synthInfo);
  return kSynthesised;
}

template <class Spec>
int synthesise(rapidjson::Document& description, const Family<Spec>& family) {
  return synthesise(description, family, [](Spec&) {});
}

}  // namespace morvalen

#endif
