// SPDX-License-Identifier: Apache-2.0
// Reading an instance description into a family's spec record.
//
// A family describes its parameters as tables of (name, conversion into a field); the reading
// order, the design-name rule, the entry rules and the JSON type checks live here, once.
#ifndef MORVALEN_COMMON_DESCRIPTION_HPP
#define MORVALEN_COMMON_DESCRIPTION_HPP

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <rapidjson/document.h>

#include "common/decimal.hpp"
#include "common/refusal.hpp"

namespace morvalen {

// Strings of the description count up to their first NUL.
inline std::string_view upToNul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

// The type-word mapping: a leading "struct " is dropped, "short" becomes "int16" and "int"
// becomes "int32"; every other word is kept. The word is a view of `typeName` or of a constant,
// so the reader stores it without a temporary string.
std::string_view getTypeStr(std::string_view typeName);

// "morvalen_", the "::"-separated pieces of the instance name joined by "_", then "_graph". The
// instance name counts up to its first NUL.
std::string designNameFrom(std::string_view instanceName);

// How a value text lands in its field: data that one switch applies, so that reading an entry
// makes no indirect call.
enum class Conversion : uint8_t {
  Integer,     // decimal integer (parseDecimalInt); its errors leave the reader
  NonZero,     // decimal integer read as a flag: true when it is not 0
  ExactlyOne,  // flag given as text: true exactly for "1", false for any other text, no error
  TypeWord,    // element type through getTypeStr
  Ignored,     // accepted and dropped
};

// A conversion and the field it stores into (the member of the conversion's type).
template <class Spec>
struct Store {
  Conversion conversion = Conversion::Ignored;
  int32_t Spec::*integer = nullptr;
  bool Spec::*flag = nullptr;
  std::string Spec::*text = nullptr;
};

// One accepted parameter: its name and how its value text lands in the record. The text is the
// whole JSON string; conversions that care about an embedded NUL stop at it.
template <class Spec>
struct Param {
  using Record = Spec;
  std::string_view name;
  Store<Spec> store;
};

template <class Spec>
using ParamTable = std::span<const Param<Spec>>;

// The conversions a table row can name; each takes the field it stores into.
namespace convert {

template <auto Field>
struct FieldOf;
template <class Spec, class Type, Type Spec::*Field>
struct FieldOf<Field> {
  using Record = Spec;
};
template <auto Field>
using RecordOf = typename FieldOf<Field>::Record;

template <auto Field>
inline constexpr Store<RecordOf<Field>> integer{.conversion = Conversion::Integer,
                                                .integer = Field};
template <auto Field>
inline constexpr Store<RecordOf<Field>> nonZero{.conversion = Conversion::NonZero, .flag = Field};
template <auto Field>
inline constexpr Store<RecordOf<Field>> exactlyOne{.conversion = Conversion::ExactlyOne,
                                                   .flag = Field};
template <auto Field>
inline constexpr Store<RecordOf<Field>> typeWord{.conversion = Conversion::TypeWord,
                                                 .text = Field};
template <class Spec>
inline constexpr Store<Spec> ignored{.conversion = Conversion::Ignored};

}  // namespace convert

// Inlined like the reading helpers below.
template <class Spec>
[[gnu::always_inline]] inline void storeValue(const Store<Spec>& store, Spec& spec,
                                              std::string_view text) {
  switch (store.conversion) {
    case Conversion::Integer:
      spec.*store.integer = parseDecimalInt(text);
      return;
    case Conversion::NonZero:
      spec.*store.flag = parseDecimalInt(text) != 0;
      return;
    case Conversion::ExactlyOne:
      spec.*store.flag = upToNul(text) == "1";
      return;
    case Conversion::TypeWord:
      (spec.*store.text).assign(getTypeStr(upToNul(text)));
      return;
    case Conversion::Ignored:
      return;
  }
}

// How a family reads its description: the template-parameter table, and how it treats
// "ctor_params". `constructorParams` picks the table from what the template parameters left
// (an empty answer refuses the description); null means "ctor_params" is never looked at.
// `chosenBy` names the integer template parameter that choice depends on (empty when the table
// is fixed); only the reasons use it.
template <class Spec>
struct ReadingRules {
  ParamTable<Spec> templateParams;
  std::optional<ParamTable<Spec>> (*constructorParams)(const Spec&);
  std::string_view chosenBy = {};
};

template <auto& Rows>
using RecordOfTable = typename std::remove_cvref_t<decltype(Rows[0])>::Record;

// A constructor-parameter choice that does not depend on the record.
template <auto& Rows>
std::optional<ParamTable<RecordOfTable<Rows>>> always(const RecordOfTable<Rows>&) {
  return ParamTable<RecordOfTable<Rows>>(Rows);
}

namespace detail {

// Whether a member is called `name`, compared over the whole name; inline, so a literal's length
// is known where it is compared. The reading helpers are always inlined: the readers with
// reasons call them too, and with more than one caller the compiler would call them instead,
// which slows every entry (docs/performance.md).
[[gnu::always_inline]] inline bool isNamed(const rapidjson::Value& memberName, std::string_view name) {
  return memberName.GetStringLength() == name.size() &&
         std::memcmp(memberName.GetString(), name.data(), name.size()) == 0;
}

// The value of the first member called `name`; null when there is none.
[[gnu::always_inline]] inline const rapidjson::Value* findMember(const rapidjson::Value& object, std::string_view name) {
  for (const auto& member : object.GetObject())
    if (isNamed(member.name, name)) return &member.value;
  return nullptr;
}

// The whole text of a string value, NULs included.
inline std::string_view stringOf(const rapidjson::Value& text) {
  return {text.GetString(), text.GetStringLength()};
}

// Whether `size` bytes at `a` and `b` are equal, in overlapping word loads: a memcmp call per
// entry measurably slows the long tables (docs/performance.md).
inline bool sameBytes(const char* a, const char* b, size_t size) {
  const auto word = [](const char* at) {
    uint64_t bits;
    std::memcpy(&bits, at, sizeof bits);
    return bits;
  };
  const auto half = [](const char* at) {
    uint32_t bits;
    std::memcpy(&bits, at, sizeof bits);
    return bits;
  };
  if (size >= 8) {
    for (; size > 16; a += 8, b += 8, size -= 8)
      if (word(a) != word(b)) return false;
    return ((word(a) ^ word(b)) | (word(a + size - 8) ^ word(b + size - 8))) == 0;
  }
  if (size >= 4) return ((half(a) ^ half(b)) | (half(a + size - 4) ^ half(b + size - 4))) == 0;
  for (size_t at = 0; at < size; ++at)
    if (a[at] != b[at]) return false;
  return true;
}

// Whether an entry's name, which counts up to its first NUL, is the table name `row` (which holds
// none). Compared in place rather than after a scan for the NUL: a longer name matches only when
// a NUL follows the row's bytes.
inline bool namesRow(std::string_view row, std::string_view name) {
  if (name.size() < row.size()) return false;
  if (name.size() > row.size() && name[row.size()] != '\0') return false;
  return sameBytes(row.data(), name.data(), row.size());
}

// The table row for an entry's name. Entries mostly come in the table's order, so the search
// starts at `hint` (the row after the previous match) and wraps around; names are unique within a
// table, so where it starts does not change what it finds.
template <class Spec>
[[gnu::always_inline]] inline const Param<Spec>* findRow(ParamTable<Spec> table, std::string_view name, size_t hint) {
  size_t at = hint < table.size() ? hint : 0;
  for (size_t step = 0; step < table.size(); ++step) {
    if (namesRow(table[at].name, name)) return &table[at];
    if (++at == table.size()) at = 0;
  }
  return nullptr;
}

// A parameter entry that has the required shape: an object whose first "name" and "value" are
// strings. Both are the whole strings; the name counts up to its first NUL where it is compared.
struct EntryText {
  std::string_view name;
  std::string_view value;
};

[[gnu::always_inline]] inline std::optional<EntryText> entryText(const rapidjson::Value& entry) {
  if (!entry.IsObject()) return std::nullopt;
  const rapidjson::Value* name;
  const rapidjson::Value* value;
  const auto members = entry.GetObject();
  if (members.MemberCount() == 2 && isNamed(members.begin()->name, "name") &&
      isNamed((members.begin() + 1)->name, "value")) {
    // The shape every host writes, checked without a search.
    name = &members.begin()->value;
    value = &(members.begin() + 1)->value;
  } else {
    name = findMember(entry, "name");
    value = findMember(entry, "value");
  }
  if (name == nullptr || value == nullptr || !name->IsString() || !value->IsString())
    return std::nullopt;
  return EntryText{stringOf(*name), stringOf(*value)};
}

// The member `name` when it is an array; empty when missing or of another type.
inline const rapidjson::Value* arrayMember(const rapidjson::Value& object, std::string_view name) {
  const rapidjson::Value* found = findMember(object, name);
  return found != nullptr && found->IsArray() ? found : nullptr;
}

// Steps shared by every reader before the template parameters: the root must be an object with
// a string "instance_name" (which gives the design name) and a "class_name" of any type. On a
// failure, sets `*why` (when given) to its reason.
bool readHead(const rapidjson::Value& description, std::string& designName, Refusal* why);

template <class Spec, class Reasons>
bool readParams(const rapidjson::Value& list, ParamTable<Spec> table, Spec& spec,
                Reasons reasons) {
  size_t hint = 0;
  for (const rapidjson::Value& entry : list.GetArray()) {
    const auto position = [&] { return static_cast<size_t>(&entry - list.Begin()); };
    const std::optional<EntryText> text = entryText(entry);
    if (!text) {
      reasons.refuse([&] {
        Refusal fault = entryFault(entry);
        fault.position = position();
        return fault;
      });
      return false;
    }
    const Param<Spec>* rule = findRow(table, text->name, hint);
    if (rule == nullptr) {
      reasons.refuse([&] {
        Refusal fault;
        fault.kind = Refusal::Kind::UnknownName;
        fault.position = position();
        fault.name = text->name;
        return fault;
      });
      return false;
    }
    // Without reasons, exactly the plain store: a wrapper here costs the inlining of the store.
    if constexpr (Reasons::kept)
      reasons.convert(position(), text->name, text->value, rule->name,
                      [&] { storeValue(rule->store, spec, text->value); });
    else
      storeValue(rule->store, spec, text->value);
    hint = static_cast<size_t>(rule - table.data()) + 1;
  }
  return true;
}

// The value of the integer template parameter `name` in the record; 0 when there is none.
template <class Spec>
int32_t integerOf(const Spec& spec, ParamTable<Spec> table, std::string_view name) {
  const Param<Spec>* row = findRow(table, name, 0);
  return row != nullptr && row->store.integer != nullptr ? spec.*row->store.integer : 0;
}

// The member `name` when it is an array; otherwise reports why not.
template <class Reasons>
const rapidjson::Value* listMember(const rapidjson::Value& object, std::string_view name,
                                   Reasons reasons) {
  const rapidjson::Value* found = arrayMember(object, name);
  if (found == nullptr)
    reasons.refuse([&] {
      Refusal fault;
      const rapidjson::Value* member = findMember(object, name);
      fault.kind = member == nullptr ? Refusal::Kind::MissingMember : Refusal::Kind::MemberType;
      fault.member = name;
      if (member != nullptr) fault.found = member->GetType();
      return fault;
    });
  reasons.list(name);
  return found;
}

}  // namespace detail

// Every family's reader: the common reading order with the family's rules. Answers false on the
// first shape failure, which it tells `reasons`; the conversion errors of parseDecimalInt pass
// through (`reasons` sees them pass). What earlier steps stored stays in the record.
template <class Spec, class Reasons = NoReasons>
bool parseJsonSpec(const rapidjson::Value& description, Spec& spec,
                   const ReadingRules<Spec>& rules, Reasons reasons = {}) {
  if (!detail::readHead(description, spec.designName, reasons.target())) return false;

  const rapidjson::Value* templateParams =
      detail::listMember(description, "tmpl_params", reasons);
  if (templateParams == nullptr ||
      !detail::readParams(*templateParams, rules.templateParams, spec, reasons))
    return false;
  if (rules.constructorParams == nullptr) return true;

  const rapidjson::Value* constructorParams =
      detail::listMember(description, "ctor_params", reasons);
  if (constructorParams == nullptr) return false;
  reasons.choice(rules.chosenBy,
                 [&] { return detail::integerOf(spec, rules.templateParams, rules.chosenBy); });
  const std::optional<ParamTable<Spec>> table = rules.constructorParams(spec);
  if (!table) {
    reasons.refuse([] {
      Refusal fault;
      fault.kind = Refusal::Kind::NoConstructorList;
      return fault;
    });
    return false;
  }
  return detail::readParams(*constructorParams, *table, spec, reasons);
}

}  // namespace morvalen

#endif
