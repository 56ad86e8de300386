// SPDX-License-Identifier: Apache-2.0
// Which options go together: the modes and styles that exclude each other, and the mode the
// whole command line asks for, or why it cannot be done.
#ifndef MORVALEN_TOOLS_CLI_MODE_CHOICE_HPP
#define MORVALEN_TOOLS_CLI_MODE_CHOICE_HPP

#include <string>

#include "cli/parse_state.hpp"

namespace morvalen::synth {

void chooseStyle(ParseState& state, OutputStyle style);  // --pretty, --compact
void chooseAbout(ParseState& state, Mode about);         // --describe, --schema

// The mode the options ask for, set in the state's options (and the cache MORVALEN_CACHE gives,
// where it applies), or why they cannot be done together or lack what they need.
std::string chooseMode(ParseState& state);

}  // namespace morvalen::synth

#endif
