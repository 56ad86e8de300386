// SPDX-License-Identifier: Apache-2.0
// What makes a family, and the recipe of a block made from its family and what it fixes.
#ifndef MORVALEN_COMMON_FAMILY_HPP
#define MORVALEN_COMMON_FAMILY_HPP

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <rapidjson/document.h>

#include <morvalen/flow.h>

#include "common/catalogue.hpp"
#include "common/description.hpp"
#include "common/design_document.hpp"
#include "common/synth_info.hpp"

namespace morvalen {

// A family: its name (the list's family column), how it reads, how it builds its design document
// (false when the record cannot be expressed: the flow is then not called), the flow mode, the
// shape of its "synth_info", its tables as the catalogue shows them, and, for a family whose
// builder can fail, what it cannot express (a refusal of kind Unexpressible; for the reasons
// only).
template <class Spec>
struct Family {
  using Record = Spec;
  std::string_view name;
  ReadingRules<Spec> reading;
  bool (*build)(rapidjson::Document& design, const Spec& spec);
  int32_t flowMode;
  SynthInfoShape synthInfo;
  std::span<const TableInfo> tables;
  Refusal (*unexpressible)(const Spec& spec) = nullptr;
};

#ifdef MORVALEN_STARTING_VALUES
// The starting value of a row's field. Made at run time: a record with strings is not a
// constant for every compiler the project builds with.
template <auto& Rows>
StartingValue startOf(size_t row) {
  const RecordOfTable<Rows> spec{};
  const auto& store = Rows[row].store;
  StartingValue start;
  if (store.integer != nullptr) start.integer = spec.*store.integer;
  if (store.flag != nullptr) start.flag = spec.*store.flag;
  if (store.text != nullptr) start.text = spec.*store.text;
  return start;
}
#endif

inline constexpr std::array<Meaning, 0> noMeanings{};

// A table's rows without their fields, for the catalogue, with the family's meanings of them.
template <auto& Rows, auto& Meanings = noMeanings>
inline constexpr auto paramInfo = [] {
  TableRows<std::size(Rows)> info{};
#ifdef MORVALEN_STARTING_VALUES
  info.startOf = startOf<Rows>;
#endif
  for (size_t at = 0; at < info.rows.size(); ++at) {
    info.rows[at].name = Rows[at].name;
    info.rows[at].conversion = Rows[at].store.conversion;
#ifdef MORVALEN_STARTING_VALUES
    for (const Meaning& meaning : Meanings)
      if (meaning.name == Rows[at].name) info.rows[at].meaning = meaning.text;
#endif
  }
  return info;
}();

// Whether every meaning names a parameter of one of the family's tables.
template <auto& Meanings, auto&... Tables>
constexpr bool meaningsNameParameters() {
  for (const Meaning& meaning : Meanings) {
    bool named = false;
    const auto look = [&](const auto& table) {
      for (const auto& row : table) named = named || row.name == meaning.name;
    };
    (look(Tables), ...);
    if (!named) return false;
  }
  return true;
}

// The fix of a block that keeps the record as read.
template <class Spec>
void keepRecord(Spec&) {}

template <auto& TheFamily>
using FamilyRecord = typename std::remove_cvref_t<decltype(TheFamily)>::Record;

// Reads, fixes and builds; the record is a local, released on every path.
template <auto& TheFamily, void (*FixRecord)(FamilyRecord<TheFamily>&), class Reasons>
std::optional<std::string> designWith(const rapidjson::Value& description,
                                      rapidjson::Document& design, Reasons reasons) {
  FamilyRecord<TheFamily> spec{};
  if (!parseJsonSpec(description, spec, TheFamily.reading, reasons)) return std::nullopt;
  FixRecord(spec);
  if (!TheFamily.build(design, spec)) {
    reasons.refuse([&] {
      return TheFamily.unexpressible != nullptr ? TheFamily.unexpressible(spec) : Refusal{};
    });
    return std::nullopt;
  }
  return std::move(spec.designName);
}

// The reading with reasons, out of the plug-in's way.
template <auto& TheFamily, void (*FixRecord)(FamilyRecord<TheFamily>&)>
[[gnu::noinline]] std::optional<std::string> explainedDesign(
    const rapidjson::Value& description, rapidjson::Document& design, Refusal& why) {
  return designWith<TheFamily, FixRecord>(description, design, KeptReasons(why));
}

// The plug-in passes no `why`, and reads exactly as without reasons.
template <auto& TheFamily, void (*FixRecord)(FamilyRecord<TheFamily>&)>
std::optional<std::string> designFrom(const rapidjson::Value& description,
                                      rapidjson::Document& design, Refusal* why) {
  if (why != nullptr)
    return explainedDesign<TheFamily, FixRecord>(description, design, *why);
  return designWith<TheFamily, FixRecord>(description, design, NoReasons{});
}

// The recipe of a block of `TheFamily` that sets `FixRecord` after reading.
template <auto& TheFamily, void (*FixRecord)(FamilyRecord<TheFamily>&) =
                               keepRecord<FamilyRecord<TheFamily>>>
constexpr BlockRecipe recipe() {
  return {TheFamily.name, TheFamily.flowMode, TheFamily.synthInfo,
          designFrom<TheFamily, FixRecord>, TheFamily.tables};
}

}  // namespace morvalen

#endif
