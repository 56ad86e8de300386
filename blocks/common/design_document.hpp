// SPDX-License-Identifier: Apache-2.0
// The design document handed to the synthesis flow, and the writer of its envelope.
#ifndef MORVALEN_COMMON_DESIGN_DOCUMENT_HPP
#define MORVALEN_COMMON_DESIGN_DOCUMENT_HPP

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <rapidjson/document.h>

namespace morvalen {

// A fresh document with its own memory pool, whose first block lives inside this object (on the
// entry point's stack): a normal design needs no heap at all. Everything it holds is released
// with it.
class DesignDocument {
 public:
  DesignDocument() = default;
  DesignDocument(const DesignDocument&) = delete;
  DesignDocument& operator=(const DesignDocument&) = delete;

  rapidjson::Document& get() { return document_; }

 private:
  static constexpr size_t firstBlockSize = 4096;
  alignas(std::max_align_t) char firstBlock_[firstBlockSize];
  rapidjson::MemoryPoolAllocator<> allocator_{firstBlock_, firstBlockSize};
  rapidjson::Document document_{&allocator_};
};

// A constant text of the plug-in (a member name, a fixed value) that the document refers to
// without copying. Made from a literal, so its length is known at compile time.
using ConstantText = rapidjson::GenericStringRef<char>;

// Appends `member` with a null value and gives that value to set in place, so no temporary Value
// is written and copied (docs/performance.md says what that cost).
inline rapidjson::Value& appendMember(rapidjson::Value& object, ConstantText member,
                                      rapidjson::Document::AllocatorType& pool) {
  object.AddMember(member, rapidjson::Value(), pool);
  return (object.MemberEnd() - 1)->value;
}

// The "Design-Type" of a family's design documents, from the list (common/blocks.def), where
// it is written once for every block.
constexpr std::string_view designTypeOf(std::string_view family) {
#define MORVALEN_BLOCK(className, entryPoint, familyName, designType) \
  if (family == #familyName) return designType;
#include "common/blocks.def"
  return {};
}

// The "OutputDir" of every design document: the folder, below the one the flow runs in, where
// the flow writes <Design-Name>.json.
inline constexpr const char* kDesignFolder = "morvalen";

// Fills a design document: the envelope "Design-Name", "Design-Type", "Design-Spec",
// "OutputDir", in that order, with the family's members added in between. Member names are the
// writer's constant texts; string values are copied into the document.
class DesignWriter {
 public:
  DesignWriter(rapidjson::Document& design, std::string_view designName,
               std::string_view designType);  // a constant text, as designTypeOf gives

  DesignWriter& text(ConstantText member, std::string_view value) {
    add(member).SetString(value.data(), static_cast<rapidjson::SizeType>(value.size()),
                          design_.GetAllocator());
    return *this;
  }
  DesignWriter& signed32(ConstantText member, int32_t value) {
    add(member).SetInt(value);
    return *this;
  }
  // The field's 32 bits read as an unsigned number (-1 gives 4294967295).
  DesignWriter& unsigned32(ConstantText member, int32_t value) {
    add(member).SetUint(static_cast<uint32_t>(value));
    return *this;
  }
  DesignWriter& boolean(ConstantText member, bool value) {
    add(member).SetBool(value);
    return *this;
  }
  // "stream" for interface code 1, "window" for any other.
  DesignWriter& interfaceWord(ConstantText member, int32_t interfaceType) {
    add(member).SetString(interfaceType == 1 ? ConstantText("stream") : ConstantText("window"));
    return *this;
  }
  // The member appears only when the value is greater than 0.
  DesignWriter& signed32IfPositive(ConstantText member, int32_t value) {
    return value > 0 ? signed32(member, value) : *this;
  }

  // Attaches "Design-Spec" and "OutputDir". Without it the document holds only the first two.
  void finish();

 private:
  // Inline with the family's builder, like the setters above: a member is a few stores.
  rapidjson::Value& add(ConstantText member) {
    return appendMember(spec_, member, design_.GetAllocator());
  }

  rapidjson::Document& design_;
  rapidjson::Value spec_{rapidjson::kObjectType};
};

}  // namespace morvalen

#endif
