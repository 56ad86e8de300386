// SPDX-License-Identifier: Apache-2.0
// The command line: every option's name, argument, help and effect in one table, the help
// text made from it.
#ifndef MORVALEN_TOOLS_CLI_OPTIONS_HPP
#define MORVALEN_TOOLS_CLI_OPTIONS_HPP

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/piece.hpp"
#include "run/plan.hpp"

namespace morvalen::synth {

enum class Mode { Synthesis, Check, List, Describe, Schema, Stats, Help, Version };

// How the tool tells of each instance (--format).
enum class Format {
  Text,  // its line on standard error
  Json,  // a JSON object on a line of its own on standard output (output/records.hpp)
};

struct Options {
  Mode mode = Mode::Synthesis;
  std::vector<std::string> files;        // FILE... (Describe and Schema: the CLASS, if any)
  std::optional<std::string> output;     // none: standard output
  std::optional<std::string> directory;  // none: the current one
  std::optional<std::string> plugin;     // none: the one beside the executable
  std::optional<std::string> report;     // none: no report page
  OutputStyle style = OutputStyle::AsWritten;
  bool quiet = false;
  Format format = Format::Text;
  std::optional<unsigned> jobs;                      // none: one per processor
  std::optional<std::chrono::milliseconds> timeout;  // for each instance; none: no limit
  bool strict = false;                               // a warning counts as an error
  std::optional<std::string> cache;  // --cache, else MORVALEN_CACHE (a synthesis); none: off
  std::optional<std::uint64_t> cacheMaxSize;  // none: the cache's default
  std::optional<std::string> cacheSalt;
  std::optional<Shard> shard;
  std::optional<std::string> shardPlan;  // --shard-plan FILE: the split's expected times
  std::optional<std::uint64_t> memory;   // --memory; none: what is available at the start
  std::optional<std::string> log;        // --log FILE: a line per instance appended
  bool verbose = false;                  // -v: the lines of instances from the cache too
};

// The options of `argv`, or the usage error to print (without the --help hint).
struct ParsedOptions {
  std::optional<Options> options;
  std::string error;
};
ParsedOptions parseOptions(int argc, char** argv);  // MORVALEN_CACHE from the environment
// The same for the words after the program's name, MORVALEN_CACHE as given (none: unset or
// empty).
ParsedOptions parseArguments(const std::vector<std::string>& arguments,
                             const std::optional<std::string>& environmentCache);

// The --help text.
std::string helpText();

}  // namespace morvalen::synth

#endif
