// SPDX-License-Identifier: Apache-2.0
// The list of blocks (common/blocks.def) as test data, for suites instantiated once per block.
#ifndef MORVALEN_TESTS_BLOCKS_HPP
#define MORVALEN_TESTS_BLOCKS_HPP

#include <ostream>
#include <string>

namespace morvalen::test {

struct ListedBlock {
  const char* className;
  const char* entryPoint;
  const char* family;
  const char* designType;
};

inline constexpr ListedBlock listedBlocks[] = {
#define MORVALEN_BLOCK(className, entryPoint, family, designType) \
  {className, #entryPoint, #family, designType},
#include "common/blocks.def"
};

inline void PrintTo(const ListedBlock& block, std::ostream* out) { *out << block.entryPoint; }

// Names an instantiated test after its entry point.
struct EntryPointName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param.entryPoint;
  }
};

}  // namespace morvalen::test

#endif
