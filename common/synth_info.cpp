#include "common/synth_info.hpp"

#include "common/description.hpp"
#include "common/design_document.hpp"

namespace morvalen {

namespace {

using Allocator = rapidjson::Document::AllocatorType;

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

// Fills `entries` with the "Coeffs" entries of "ctor_params", each reduced to "name" and
// "value". The reader has accepted the description, so every entry has string "name" and
// "value"; entries without them are skipped only to keep this safe on its own.
void addCoefficientEntries(rapidjson::Value& entries, const rapidjson::Value& description,
                           Allocator& pool) {
  const rapidjson::Value* list = detail::findMember(description, "ctor_params");
  if (list == nullptr || !list->IsArray()) return;
  for (const rapidjson::Value& entry : list->GetArray()) {
    const std::optional<detail::EntryText> text = detail::entryText(entry);
    if (!text || !detail::namesRow("Coeffs", text->name)) continue;
    entries.PushBack(rapidjson::Value(rapidjson::kObjectType), pool);
    rapidjson::Value& copy = entries[entries.Size() - 1];
    setCopy(appendCopiedMember(copy, "name", pool), "Coeffs", pool);
    setCopy(appendCopiedMember(copy, "value", pool), upToNul(text->value), pool);
  }
}

}  // namespace

// "synth_info" is appended first and filled where it stands: the root's member array is usually
// the pool's latest block, so it grows in place rather than by a copy.
void appendSynthInfo(rapidjson::Document& description, std::string_view designName,
                     SynthInfoShape shape) {
  Allocator& pool = description.GetAllocator();
  rapidjson::Value& info = appendCopiedMember(description, "synth_info", pool).SetObject();
  setCopy(appendCopiedMember(info, "class_name", pool), designName, pool);
  if (shape == SynthInfoShape::WithCoefficients)
    addCoefficientEntries(appendCopiedMember(info, "ctor_params", pool).SetArray(), description,
                          pool);
}

}  // namespace morvalen
