// SPDX-License-Identifier: Apache-2.0
// Why the reader refuses a description: the first fault it meets in its reading order, and the
// sinks the reader reports to. The plug-in reads with NoReasons, whose calls compile to nothing;
// a host that wants the reason reads with KeptReasons. Reasons are made on failure paths only.
#ifndef MORVALEN_COMMON_REFUSAL_HPP
#define MORVALEN_COMMON_REFUSAL_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

namespace morvalen {

// One parameter entry as the reader took it: its list, its place there, the table row it set
// and the value's whole text. Views, like a refusal's texts.
struct ReadEntry {
  std::string_view list;
  size_t position = 0;
  std::string_view row;
  std::string_view text;
};

// Every text is a view of the description read or a constant of the plug-in: valid while the
// description lives.
struct Refusal {
  enum class Kind : uint8_t {
    None,               // nothing refused
    NotAnObject,        // the description is not a JSON object
    MissingMember,      // the description has no `member`
    MemberType,         // `member` is of JSON type `found`, not what the reader needs
    EntryNotObject,     // `member`[`position`] is of JSON type `found`, not an object
    EntryFieldMissing,  // that entry has no `field` ("name" or "value")
    EntryFieldType,     // that entry's `field` is of JSON type `found`, not a string
    UnknownName,        // no parameter of `member` is called `name` (as compared: up to a NUL)
    NoConstructorList,  // the template parameter `parameter` is `code`, which has no
                        // constructor-parameter list
    Unexpressible,      // the design cannot express `parameter` = `code` (`accepted` says what
                        // it can)
    NotAnInteger,       // the entry's `value` has no decimal digit where one must be
    OutOfRange,         // the entry's `value` does not fit 32 bits
  };
  Kind kind = Kind::None;
  std::string_view member;  // "instance_name", "class_name", "tmpl_params" or "ctor_params"
  size_t position = 0;      // the entry's place in `member`, from 0
  std::optional<std::string_view> name;  // the entry's "name", when it is a string (whole text)
  std::string_view field;
  rapidjson::Type found = rapidjson::kNullType;
  std::string_view value;  // the entry's "value" text (conversion errors)
  // The template parameter that chose the constructor-parameter list (empty when the list is
  // fixed) and its value; for Unexpressible, the parameter the design cannot express.
  std::string_view parameter;
  int32_t code = 0;
  std::string_view accepted;
  // Where the reader notes every entry it reads, in order, when a host gives it (KeptReasons).
  std::vector<ReadEntry>* read = nullptr;
};

// What the head check found wrong, in the order readHead checks: `description` failed it.
Refusal headFault(const rapidjson::Value& description);

// What the entry check (detail::entryText) found wrong with `entry`, which failed it: in its
// order, not an object, then "name" missing or not a string, then "value" likewise.
Refusal entryFault(const rapidjson::Value& entry);

// The sink of the plug-in: every call compiles to nothing, conversions run as they are.
struct NoReasons {
  static constexpr bool kept = false;
  static constexpr Refusal* target() { return nullptr; }
  void list(std::string_view) const {}
  template <class ReadCode>
  void choice(std::string_view, ReadCode&&) const {}
  template <class MakeRefusal>
  void refuse(MakeRefusal&&) const {}
};

// The sink of a host that wants the reason: the first refusal, or the entry whose conversion
// raised (the exception still passes). Passed by value like NoReasons (one pointer); what it
// learns while reading (the list, the choice) waits in the refusal's own fields.
class KeptReasons {
 public:
  static constexpr bool kept = true;
  explicit KeptReasons(Refusal& out) : out_(&out), read_(out.read) {
    *out_ = {};
    out_->read = read_;
  }
  Refusal* target() const { return out_; }
  // The list the entries that follow belong to.
  void list(std::string_view member) const { out_->member = member; }
  // The template parameter that chose the constructor-parameter list (none when empty), and
  // how to read its value.
  template <class ReadCode>
  void choice(std::string_view parameter, ReadCode&& readCode) const {
    if (parameter.empty()) return;
    out_->parameter = parameter;
    out_->code = readCode();
  }
  template <class MakeRefusal>
  void refuse(MakeRefusal&& make) const {
    Refusal fault = make();
    if (fault.member.empty()) fault.member = out_->member;
    if (fault.parameter.empty()) {
      fault.parameter = out_->parameter;
      fault.code = out_->code;
    }
    fault.read = read_;
    *out_ = fault;
  }
  template <class Store>
  void convert(size_t position, std::string_view name, std::string_view value,
               std::string_view row, Store&& store) const {
    if (read_ != nullptr) read_->push_back({out_->member, position, row, value});
    try {
      store();
    } catch (const std::invalid_argument&) {
      conversionFault(Refusal::Kind::NotAnInteger, position, name, value);
      throw;
    } catch (const std::out_of_range&) {
      conversionFault(Refusal::Kind::OutOfRange, position, name, value);
      throw;
    }
  }

 private:
  void conversionFault(Refusal::Kind kind, size_t position, std::string_view name,
                       std::string_view value) const {
    refuse([&] {
      Refusal fault;
      fault.kind = kind;
      fault.position = position;
      fault.name = name;
      fault.value = value;
      return fault;
    });
  }

  Refusal* out_;
  std::vector<ReadEntry>* read_;
};

}  // namespace morvalen

#endif
