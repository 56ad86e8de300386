// SPDX-License-Identifier: Apache-2.0
// What each block class reads and what it makes of it, found from the plug-in's own tables and
// reading code: the data behind --describe, the schemas and the parameter reference.
#ifndef MORVALEN_TOOLS_DESCRIBE_HPP
#define MORVALEN_TOOLS_DESCRIBE_HPP

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/catalogue.hpp"

namespace morvalen::synth {

struct ParameterDescription {
  std::string_view name;
  Conversion conversion{};
  StartingValue start;  // the member that counts follows the conversion
  // The "Design-Spec" members that change when its value changes, in document order; empty
  // when none does.
  std::vector<std::string> sets;
  // When `sets` is empty: what it sets in other blocks of its family and this block fixes.
  std::vector<std::string> fixedHere;
  // The only values the block accepts (any other is refused), when it accepts only a few;
  // empty when any 32-bit value is accepted. Found by trying values from -64 to 64.
  std::vector<int32_t> codes;
  // What its value means, beyond its kind, as the family's meanings table says; empty: nothing.
  std::string_view meaning;
};

// One table: its list ("tmpl_params" or "ctor_params"), when it applies ("" always, else
// "Name=code" of the template parameter that chooses it), its rows in table order.
struct ParameterList {
  std::string_view list;
  std::string_view when;
  std::vector<ParameterDescription> params;
};

// A "Design-Spec" member that no parameter of the block changes, with its value as JSON text.
struct FixedMember {
  std::string member;
  std::string value;
};

struct BlockDescription {
  const CatalogueEntry* entry = nullptr;
  std::vector<ParameterList> lists;
  bool readsConstructorParams = false;  // false: "ctor_params" is never looked at
  std::vector<FixedMember> fixed;
};

// The description of one class, found by building its design document from small descriptions
// (none, then one parameter changed from its starting value at a time). Never throws for the
// catalogue's blocks beyond std::bad_alloc.
BlockDescription describeBlock(const CatalogueEntry& entry);

// A parameter and the "Design-Spec" member that carries its value: the member it sets or, where
// this block fixes that member, the one it sets in the block's siblings.
struct ParameterMember {
  std::string_view parameter;
  std::string member;
};
// Every parameter that has such a member, in table order, each once.
std::vector<ParameterMember> parameterMembers(const BlockDescription& block);

// The kind of a FIR block, from what it fixes and reads: "single-rate", "decimating",
// "interpolating", "fractional interpolating", each after "half-band " for a half-band block;
// empty for a block of another family.
std::string firKind(const BlockDescription& block);

// The kind of a conversion, as --describe names it ("32-bit decimal integer", ...).
std::string_view kindOf(Conversion conversion);

// The "Design-Spec" members a parameter would set but the block fixes, with the values fixed:
// "\"Decimation-Factor\" at 2"; empty when it fixes none.
std::string fixedText(const BlockDescription& block, const ParameterDescription& parameter);

// The starting value as --describe shows it: "200", "true", "\"\"" (a JSON string), or "none"
// for a parameter that is dropped.
std::string startText(const ParameterDescription& parameter);

// The --describe text of one class, ending in a newline.
std::string describeText(const BlockDescription& block);

}  // namespace morvalen::synth

#endif
