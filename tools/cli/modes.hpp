// SPDX-License-Identifier: Apache-2.0
// What morvalen-synth does in each mode, from the options: a run by the engine, or the
// modes that only tell (--describe, --schema, --list, --help, --version).
#ifndef MORVALEN_TOOLS_CLI_MODES_HPP
#define MORVALEN_TOOLS_CLI_MODES_HPP

#include "cli/options.hpp"
#include "engine/engine.hpp"
#include "output/messages.hpp"

namespace morvalen::synth {

// What the tool found at its start that the modes need.
struct Start {
  bool standardOutputClosed = false;
};

// Opens /dev/null on any of the standard descriptors that is closed, so that no file the tool
// opens takes its number; answers whether standard output was. Call first.
Start openClosedStandardDescriptors();

// Runs the mode the options ask for; every line it has to say goes to `messages`.
int runMode(const Options& options, const Start& start, Messages& messages);

// The usage error's lines; answers the exit status.
int usageError(Messages& messages, const std::string& message);

}  // namespace morvalen::synth

#endif
