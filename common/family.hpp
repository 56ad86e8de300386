// What makes a family, and the recipe of a block made from its family and what it fixes.
#ifndef MORVALEN_COMMON_FAMILY_HPP
#define MORVALEN_COMMON_FAMILY_HPP

#include <algorithm>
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
// shape of its "synth_info", and its tables as the catalogue shows them.
template <class Spec>
struct Family {
  using Record = Spec;
  std::string_view name;
  ReadingRules<Spec> reading;
  bool (*build)(rapidjson::Document& design, const Spec& spec);
  int32_t flowMode;
  SynthInfoShape synthInfo;
  std::span<const TableInfo> tables;
};

// The starting value of a row's field. Made at run time: a record with strings is not a
// constant for every compiler the project builds with. Cold, and the record is made in a union
// that never destroys it: a second caller of the record's destructor would change how the
// compiler inlines the entry points' code. Its strings start empty, so nothing is left behind
// (the describe tests run under LeakSanitizer too).
template <auto& Rows>
[[gnu::cold]] StartingValue startOf(size_t row) {
  union Fresh {
    RecordOfTable<Rows> spec;
    Fresh() : spec{} {}
    ~Fresh() {}
  } fresh;
  const auto& store = Rows[row].store;
  StartingValue start;
  if (store.integer != nullptr) start.integer = fresh.spec.*store.integer;
  if (store.flag != nullptr) start.flag = fresh.spec.*store.flag;
  if (store.text != nullptr) {
    const std::string& text = fresh.spec.*store.text;
    start.textSize = std::min(text.size(), start.text.size());
    std::copy_n(text.data(), start.textSize, start.text.data());
  }
  return start;
}

// A table's rows without their fields, for the catalogue.
template <auto& Rows>
inline constexpr auto paramInfo = [] {
  TableRows<std::size(Rows)> info{{}, startOf<Rows>};
  for (size_t at = 0; at < info.rows.size(); ++at)
    info.rows[at] = {Rows[at].name, Rows[at].store.conversion};
  return info;
}();

// The fix of a block that keeps the record as read.
template <class Spec>
void keepRecord(Spec&) {}

template <auto& TheFamily>
using FamilyRecord = typename std::remove_cvref_t<decltype(TheFamily)>::Record;

// Reads, fixes and builds; the record is a local, released on every path.
template <auto& TheFamily, void (*FixRecord)(FamilyRecord<TheFamily>&)>
std::optional<std::string> designFrom(const rapidjson::Value& description,
                                      rapidjson::Document& design) {
  FamilyRecord<TheFamily> spec{};
  if (!parseJsonSpec(description, spec, TheFamily.reading)) return std::nullopt;
  FixRecord(spec);
  if (!TheFamily.build(design, spec)) return std::nullopt;
  return std::move(spec.designName);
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
