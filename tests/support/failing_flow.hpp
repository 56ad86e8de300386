// SPDX-License-Identifier: Apache-2.0
// A folder in which the stand-in flow fails, for suites that run morvalen-synth: the flow's
// output folder "morvalen" is taken by a plain file, so each synthesis there fails with the
// flow's reason "cannot open the folder "morvalen": Not a directory". (The plug-in's own suites
// make the recording flow double answer a failure instead: synthesis.hpp's flowAnswer.)
#ifndef MORVALEN_TESTS_FAILING_FLOW_HPP
#define MORVALEN_TESTS_FAILING_FLOW_HPP

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace morvalen::test {

inline void makeTheFlowFailIn(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::ofstream taken(folder / "morvalen");
  taken << "not a folder\n";
  if (!taken) throw std::runtime_error("cannot write " + (folder / "morvalen").string());
}

}  // namespace morvalen::test

#endif
