#include "common/synth_info.hpp"

#include <cstring>

#include "common/description.hpp"
#include "common/design_document.hpp"

namespace morvalen {

namespace {

using Allocator = rapidjson::Document::AllocatorType;
using detail::stringOf;

// Appends a member named `name`, the name copied into the pool, and gives its null value to set.
// Both are written in place (see appendMember of the design document).
[[gnu::always_inline]] inline rapidjson::Value& appendCopiedMember(rapidjson::Value& object,
                                                                   ConstantText name,
                                                                   Allocator& pool) {
  rapidjson::Value& value = appendMember(object, name, pool);
  (object.MemberEnd() - 1)->name.SetString(name.s, name.length, pool);
  return value;
}

void setCopy(rapidjson::Value& value, std::string_view text, Allocator& pool) {
  value.SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), pool);
}

// The member when it is a string; null when it is missing or of another type.
const rapidjson::Value* stringMember(const rapidjson::Value& object, std::string_view name) {
  const rapidjson::Value* found = detail::findMember(object, name);
  return found != nullptr && found->IsString() ? found : nullptr;
}

std::string_view cString(const rapidjson::Value& text) {
  return {text.GetString(), ::strnlen(text.GetString(), text.GetStringLength())};
}

// The "Coeffs" entries of "ctor_params", each reduced to "name" and "value". The reader has
// accepted the description, so every entry is an object with string "name" and "value"; the
// checks only keep this safe on its own.
rapidjson::Value coefficientEntries(const rapidjson::Value& description, Allocator& pool) {
  rapidjson::Value entries(rapidjson::kArrayType);
  const rapidjson::Value* list = detail::findMember(description, "ctor_params");
  if (list == nullptr || !list->IsArray()) return entries;
  for (const rapidjson::Value& entry : list->GetArray()) {
    if (!entry.IsObject()) continue;
    const rapidjson::Value* name = stringMember(entry, "name");
    const rapidjson::Value* value = stringMember(entry, "value");
    if (name == nullptr || value == nullptr || !detail::namesRow("Coeffs", stringOf(*name)))
      continue;
    rapidjson::Value copy(rapidjson::kObjectType);
    setCopy(appendCopiedMember(copy, "name", pool), "Coeffs", pool);
    setCopy(appendCopiedMember(copy, "value", pool), cString(*value), pool);
    entries.PushBack(copy, pool);
  }
  return entries;
}

}  // namespace

void appendSynthInfo(rapidjson::Document& description, std::string_view designName,
                     SynthInfoShape shape) {
  Allocator& pool = description.GetAllocator();
  rapidjson::Value info(rapidjson::kObjectType);
  setCopy(appendCopiedMember(info, "class_name", pool), designName, pool);
  if (shape == SynthInfoShape::WithCoefficients)
    appendCopiedMember(info, "ctor_params", pool) = coefficientEntries(description, pool);
  appendCopiedMember(description, "synth_info", pool) = info;
}

}  // namespace morvalen
