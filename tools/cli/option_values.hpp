// SPDX-License-Identifier: Apache-2.0
// The values of the options that take a number, a size, a share or a name: each read whole and
// checked, the option's error in the parse state when it is not one.
#ifndef MORVALEN_TOOLS_CLI_OPTION_VALUES_HPP
#define MORVALEN_TOOLS_CLI_OPTION_VALUES_HPP

#include "cli/parse_state.hpp"

namespace morvalen::synth {

void chooseJobs(ParseState& state, const char* value);       // -j/--jobs N
void chooseTimeout(ParseState& state, const char* value);    // --timeout SECONDS
void chooseFormat(ParseState& state, const char* value);     // --format FORMAT
void chooseCacheSize(ParseState& state, const char* value);  // --cache-max-size SIZE
void chooseShard(ParseState& state, const char* value);      // --shard K/N
void chooseMemory(ParseState& state, const char* value);     // --memory SIZE

}  // namespace morvalen::synth

#endif
