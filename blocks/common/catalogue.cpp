// SPDX-License-Identifier: Apache-2.0
#include "common/catalogue.hpp"

#include <algorithm>

namespace morvalen {

namespace {

// Each line of blocks.def expands to one row through the macro defined just before it, so a block
// added there appears here as well.
constexpr CatalogueEntry entries[] = {
#define MORVALEN_BLOCK(className, entryPoint, family, designType) \
  {className, #entryPoint, #family, designType, &blocks::entryPoint},
#include "common/blocks.def"
};

}  // namespace

std::span<const CatalogueEntry> catalogue() { return entries; }

// Exact, case-sensitive linear search; an unknown class name gives nullptr.
const CatalogueEntry* findBlock(std::string_view className) {
  const auto* found =
      std::find_if(std::begin(entries), std::end(entries),
                   [&](const CatalogueEntry& entry) { return entry.className == className; });
  return found == std::end(entries) ? nullptr : found;
}

}  // namespace morvalen
