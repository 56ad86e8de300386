// SPDX-License-Identifier: Apache-2.0
// The entries of a description as the warnings and the coefficients read them from the document
// the verdict read, and the warnings about the coefficients, which the warnings place among theirs.
#ifndef MORVALEN_TOOLS_EXPLAIN_ENTRIES_HPP
#define MORVALEN_TOOLS_EXPLAIN_ENTRIES_HPP

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "common/catalogue.hpp"

namespace morvalen::synth::entries {

// `text` without the blanks the reading rules skip around a value.
std::string_view trimmed(std::string_view text);

// An entry of the shape the reader takes; its name may be one its list does not accept.
struct Entry {
  std::string_view list;
  size_t position = 0;
  std::string_view name;  // the whole text, as messages show it
  std::string_view value;
  std::string_view compared;  // the name up to a NUL, as the reader compares it
};

// A parameter of a family, for the rules about it.
struct NamedParameter {
  std::string_view family;
  std::string_view parameter;
};

// The entries of both lists, in the order of the document; none when it is not an object.
std::vector<Entry> entriesOf(const rapidjson::Value& description);

// The table row of an entry's name in its list; null when the list does not accept it. Looked up
// only where a rule needs it: most entries need no row.
const ParamInfo* rowOf(const CatalogueEntry& block, const Entry& entry);

// Whether a rule (of `block`'s family) is about `entry`, which its list accepts.
template <class Rule>
bool applies(const Rule& rule, const CatalogueEntry& block, const Entry& entry) {
  return entry.compared == rule.parameter && rowOf(block, entry) != nullptr;
}

// The entry that counts for a rule's parameter: the last of its name.
template <class Rule>
const Entry* lastOf(const std::vector<Entry>& entries, const Rule& rule,
                    const CatalogueEntry& block) {
  const Entry* last = nullptr;
  for (const Entry& entry : entries)
    if (applies(rule, block, entry)) last = &entry;
  return last;
}

// A member of the design's "Design-Spec"; null when it has none of that name.
const rapidjson::Value* designMember(const rapidjson::Value& design, std::string_view member);

// A warning about `entry` or, when it is null, about the member `about` ("ctor_params").
struct EntryWarning {
  const Entry* entry = nullptr;
  std::string_view about;
  std::string_view code;
  std::string what;
};

// The warnings about the coefficients of a readable description of `block` whose `entries` left
// `design`: each entry's, then the half-band length's, in the order of the family's rules.
std::vector<EntryWarning> coefficientWarnings(const std::vector<Entry>& entries,
                                              const CatalogueEntry& block,
                                              const rapidjson::Value& design);

}  // namespace morvalen::synth::entries

#endif
