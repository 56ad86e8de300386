#include "common/synth_info.hpp"

#include <cstring>

#include "common/description.hpp"

namespace morvalen {

namespace {

using Allocator = rapidjson::Document::AllocatorType;

rapidjson::Value copied(std::string_view text, Allocator& pool) {
  return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), pool);
}

// The member's string up to its first NUL; null when it is missing or not a string.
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
    if (name == nullptr || value == nullptr || cString(*name) != "Coeffs") continue;
    rapidjson::Value copy(rapidjson::kObjectType);
    copy.AddMember(copied("name", pool), copied(cString(*name), pool), pool);
    copy.AddMember(copied("value", pool), copied(cString(*value), pool), pool);
    entries.PushBack(copy, pool);
  }
  return entries;
}

}  // namespace

void appendSynthInfo(rapidjson::Document& description, std::string_view designName,
                     SynthInfoShape shape) {
  Allocator& pool = description.GetAllocator();
  rapidjson::Value info(rapidjson::kObjectType);
  info.AddMember(copied("class_name", pool), copied(designName, pool), pool);
  if (shape == SynthInfoShape::WithCoefficients)
    info.AddMember(copied("ctor_params", pool), coefficientEntries(description, pool), pool);
  description.AddMember(copied("synth_info", pool), info, pool);
}

}  // namespace morvalen
