// SPDX-License-Identifier: Apache-2.0
// What morvalen-synth does in each mode, from the options: the rooms put together.
#ifndef MORVALEN_TOOLS_CLI_MODES_HPP
#define MORVALEN_TOOLS_CLI_MODES_HPP

#include "cli/options.hpp"
#include "output/messages.hpp"

namespace morvalen::synth {

enum ExitStatus : int {
  kAllSynthesised = 0,
  kSomeFailed = 1,
  kUsageOrInputError = 2,
  kInterrupted = 130,
};

// What the tool found at its start that the modes need.
struct Start {
  bool standardOutputClosed = false;
};

// Runs the mode the options ask for; every line it has to say goes to `messages`.
int runMode(const Options& options, const Start& start, Messages& messages);

// The usage error's lines; answers the exit status.
int usageError(Messages& messages, const std::string& message);

}  // namespace morvalen::synth

#endif
