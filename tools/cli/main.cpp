// SPDX-License-Identifier: Apache-2.0
// morvalen-synth: synthesises IP-block instance descriptions through the plug-in, the way the
// design tool does, and writes the descriptions back extended with their "synth_info".
#include <csignal>
#include <exception>
#include <iostream>
#include <new>

#include "cli/modes.hpp"
#include "cli/options.hpp"
#include "output/messages.hpp"
#include "text/text.hpp"

int main(int argc, char** argv) {
  using namespace morvalen::synth;
  const Start start = openClosedStandardDescriptors();
  // A file-size limit fails the write, which the tool reports, rather than ending it: also for
  // what is written after a run (the run ignores SIGXFSZ only while it lasts).
  ::signal(SIGXFSZ, SIG_IGN);
  Messages messages(std::cerr, false, "");
  try {
    const ParsedOptions parsed = parseOptions(argc, argv);
    if (!parsed.options) return usageError(messages, parsed.error);
    const Options& options = *parsed.options;
    Messages runMessages(std::cerr, options.quiet, options.directory.value_or(""));
    return runMode(options, start, runMessages);
  } catch (const std::bad_alloc&) {
    messages.error("out of memory");
  } catch (const std::exception& error) {
    messages.error(printable(error.what()));
  }
  return kUsageOrInputError;
}
