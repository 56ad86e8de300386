// SPDX-License-Identifier: Apache-2.0
#include "common/synth_info.hpp"

#include <cstring>
#include <new>
#include <optional>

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

// The copies of the design name and the "Coeffs" texts, made in one block of the pool before
// anything of the description changes: when memory runs out, std::bad_alloc leaves it as it was.
class TextCopies {
 public:
  TextCopies(std::string_view designName, const rapidjson::Value* list, Allocator& pool) {
    // Each copy ends in a NUL, as RapidJSON's own copies do.
    size_t size = designName.size() + 1;
    forEachCoefficients(list,
                        [&](std::string_view value) { size += kName.size() + value.size() + 2; });
    next_ = static_cast<char*>(pool.Malloc(size));
    if (next_ == nullptr) throw std::bad_alloc();
  }

  static constexpr std::string_view kName = "Coeffs";

  // The next bytes of the block, holding a copy of `text` and a NUL, as a string value.
  void set(rapidjson::Value& value, std::string_view text) {
    std::memcpy(next_, text.data(), text.size());
    next_[text.size()] = '\0';
    value.SetString(rapidjson::StringRef(next_, static_cast<rapidjson::SizeType>(text.size())));
    next_ += text.size() + 1;
  }

  // Calls `use` with the value of each "Coeffs" entry of "ctor_params", up to its first NUL.
  // The reader has accepted the description, so every entry has string "name" and "value";
  // entries without them are skipped only to keep this safe on its own.
  template <typename Use>
  static void forEachCoefficients(const rapidjson::Value* list, Use use) {
    if (list == nullptr || !list->IsArray()) return;
    for (const rapidjson::Value& entry : list->GetArray()) {
      const std::optional<detail::EntryText> text = detail::entryText(entry);
      if (text && detail::namesRow(kName, text->name)) use(upToNul(text->value));
    }
  }

 private:
  char* next_ = nullptr;
};

}  // namespace

// "synth_info" is appended first and filled where it stands: the root's member array is usually
// the pool's latest block, so it grows in place rather than by a copy.
void appendSynthInfo(rapidjson::Document& description, std::string_view designName,
                     SynthInfoShape shape) {
  Allocator& pool = description.GetAllocator();
  const rapidjson::Value* list = shape == SynthInfoShape::WithCoefficients
                                     ? detail::findMember(description, "ctor_params")
                                     : nullptr;
  TextCopies copies(designName, list, pool);
  rapidjson::Value& info = appendCopiedMember(description, "synth_info", pool).SetObject();
  copies.set(appendCopiedMember(info, "class_name", pool), designName);
  if (shape != SynthInfoShape::WithCoefficients) return;
  rapidjson::Value& entries = appendCopiedMember(info, "ctor_params", pool).SetArray();
  TextCopies::forEachCoefficients(list, [&](std::string_view value) {
    entries.PushBack(rapidjson::Value(rapidjson::kObjectType), pool);
    rapidjson::Value& copy = entries[entries.Size() - 1];
    copies.set(appendCopiedMember(copy, "name", pool), TextCopies::kName);
    copies.set(appendCopiedMember(copy, "value", pool), value);
  });
}

}  // namespace morvalen
