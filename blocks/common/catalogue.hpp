// SPDX-License-Identifier: Apache-2.0
// The catalogue of IP-block classes: the rows of common/blocks.def, each with its block's recipe.
// It lives in the internal library morvalen_blocks, which the plug-in links under its entry
// points and which host-side code can link to read, check and build descriptions without the
// exported functions or the flow. Everything here is constant data: nothing runs at load.
#ifndef MORVALEN_COMMON_CATALOGUE_HPP
#define MORVALEN_COMMON_CATALOGUE_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "common/description.hpp"
#include "common/refusal.hpp"
#include "common/synth_info.hpp"

namespace morvalen {

// What a parameter's value means where its kind does not say it (codes, what the design makes
// of it), as a family writes it beside its tables; only the host tool's build keeps the texts.
struct Meaning {
  std::string_view name;
  std::string_view text;
};

// One accepted parameter, without the record field it lands in.
struct ParamInfo {
  std::string_view name;
  Conversion conversion{};
#ifdef MORVALEN_STARTING_VALUES
  std::string_view meaning;  // empty: none beyond its kind
#endif
};

#ifdef MORVALEN_STARTING_VALUES
// The value a parameter's record field holds before any entry is read. The member that counts
// follows the conversion: `integer`, `flag`, or `text` (a type word); none for Ignored.
struct StartingValue {
  int32_t integer = 0;
  bool flag = false;
  std::string text;
};
#endif

// A table's rows, as the families make them; in the host tool's build of the catalogue
// (MORVALEN_STARTING_VALUES) also the reader of their starting values. The plug-in's build has
// none, so its code and data are not changed by what only the tool shows.
template <size_t Size>
struct TableRows {
  std::array<ParamInfo, Size> rows;
#ifdef MORVALEN_STARTING_VALUES
  StartingValue (*startOf)(size_t row) = nullptr;
#endif
};

// One table of accepted parameters: the list it reads ("tmpl_params" or "ctor_params"), when it
// applies (empty: always; else the template parameter and value that choose it, e.g.
// "InterfaceType=1"), and its rows in table order.
struct TableInfo {
  template <size_t Size>
  constexpr TableInfo(std::string_view listName, std::string_view condition,
                      const TableRows<Size>& rows)
      : list(listName),
        when(condition),
        params(rows.rows)
#ifdef MORVALEN_STARTING_VALUES
        ,
        startOf(rows.startOf)
#endif
  {
  }

  std::string_view list;
  std::string_view when;
  std::span<const ParamInfo> params;
#ifdef MORVALEN_STARTING_VALUES
  // The value the field of `params[row]` holds before any entry is read, from a freshly made
  // record: the record's own default.
  StartingValue (*startOf)(size_t row);
#endif
};

// How one block is synthesised, with its record type erased.
struct BlockRecipe {
  std::string_view family;
  int32_t flowMode;
  SynthInfoShape synthInfo;
  // Reads `description` (never changed) by the family's rules, sets what the block fixes and
  // fills the empty `design` with the whole design document. Answers the design name, or
  // nothing when the description is refused or the record cannot be expressed (`design` may
  // then hold a partial document). The decimal conversion's errors pass through. When `why` is
  // given, it gets the reason of a refusal or of a conversion error (a Refusal of kind None
  // when the design cannot be expressed for a reason the family does not tell); the plug-in
  // passes none.
  std::optional<std::string> (*designFrom)(const rapidjson::Value& description,
                                           rapidjson::Document& design, Refusal* why);
  std::span<const TableInfo> tables;
};

// One recipe per row of the list, named after the entry point, defined in the family's unit.
namespace blocks {
#define MORVALEN_BLOCK(className, entryPoint, family, designType) \
  extern const BlockRecipe entryPoint;
#include "common/blocks.def"
}  // namespace blocks

// A row of the list and its recipe.
struct CatalogueEntry {
  std::string_view className;
  std::string_view entryPoint;
  std::string_view family;
  std::string_view designType;
  const BlockRecipe* recipe;
};

// Every row, in the list's order.
std::span<const CatalogueEntry> catalogue();

// The row of a fully qualified class name; null when no block has it.
const CatalogueEntry* findBlock(std::string_view className);

}  // namespace morvalen

#endif
