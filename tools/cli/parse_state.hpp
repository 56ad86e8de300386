// SPDX-License-Identifier: Apache-2.0
// What the parse of the options knows as it goes, shared by the table's effects and the mode's
// choice.
#ifndef MORVALEN_TOOLS_CLI_PARSE_STATE_HPP
#define MORVALEN_TOOLS_CLI_PARSE_STATE_HPP

#include <optional>
#include <string>

#include "cli/options.hpp"

namespace morvalen::synth {

// What the parse knows beyond the options: which modes were asked for, in any combination.
struct ParseState {
  Options options;
  bool styleGiven = false;
  bool formatGiven = false;
  bool check = false;
  bool list = false;
  std::optional<Mode> about;  // Describe or Schema
  bool help = false;
  bool version = false;
  bool stats = false;
  std::string error;
  std::optional<std::string> environmentCache;  // MORVALEN_CACHE, when set and not empty
};

}  // namespace morvalen::synth

#endif
