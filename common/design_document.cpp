/*
 * Builds the design document in a fixed order: the constructor resets it to an object and writes
 * its name and type, the chained setters collect members in `spec_`, and `finish` attaches them as
 * "Design-Spec". Memory comes from the document's own pool, so the result does not depend on the
 * writer's lifetime.
 */
#include "common/design_document.hpp"

namespace morvalen {

DesignWriter::DesignWriter(rapidjson::Document& design, std::string_view designName,
                           ConstantText designType)
    : design_(design) {
  auto& pool = design_.GetAllocator();
  design_.SetObject();
  appendMember(design_, "Design-Name", pool)
      .SetString(designName.data(), static_cast<rapidjson::SizeType>(designName.size()), pool);
  appendMember(design_, "Design-Type", pool).SetString(designType);
}

rapidjson::Value& DesignWriter::add(ConstantText member) {
  return appendMember(spec_, member, design_.GetAllocator());
}

DesignWriter& DesignWriter::text(ConstantText member, std::string_view value) {
  add(member).SetString(value.data(), static_cast<rapidjson::SizeType>(value.size()),
                        design_.GetAllocator());
  return *this;
}

DesignWriter& DesignWriter::signed32(ConstantText member, int32_t value) {
  add(member).SetInt(value);
  return *this;
}

// The cast wraps negative values: -1 is written as 4294967295.
DesignWriter& DesignWriter::unsigned32(ConstantText member, int32_t value) {
  add(member).SetUint(static_cast<uint32_t>(value));
  return *this;
}

DesignWriter& DesignWriter::boolean(ConstantText member, bool value) {
  add(member).SetBool(value);
  return *this;
}

DesignWriter& DesignWriter::interfaceWord(ConstantText member, int32_t interfaceType) {
  add(member).SetString(interfaceType == 1 ? ConstantText("stream") : ConstantText("window"));
  return *this;
}

// Zero and negative values leave the member out altogether.
DesignWriter& DesignWriter::signed32IfPositive(ConstantText member, int32_t value) {
  return value > 0 ? signed32(member, value) : *this;
}

// Must be the last call, made once: `AddMember` moves the collected members out and leaves `spec_`
// null.
void DesignWriter::finish() {
  auto& pool = design_.GetAllocator();
  design_.AddMember("Design-Spec", spec_, pool);
  appendMember(design_, "OutputDir", pool).SetString("morvalen");
}

}  // namespace morvalen
