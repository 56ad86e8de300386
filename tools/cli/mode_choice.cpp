// SPDX-License-Identifier: Apache-2.0
#include "cli/mode_choice.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace morvalen::synth {
namespace {

// "--pretty and --compact": the options of the formats.
std::string formatOptions() {
  // The names are read from the formats' table, so the message follows that table; a format with
  // an empty option name is passed over.
  std::vector<std::string> names;
  for (const OutputFormat& format : outputFormats())
    if (!format.option.empty()) names.push_back("--" + std::string(format.option));
  // The separator depends on the place: none before the first name, " and " before the last, a
  // comma before the others, so three names would read "--a, --b and --c".
  std::string text;
  for (size_t i = 0; i < names.size(); ++i)
    (text += i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") += names[i];
  return text;
}

std::string_view aboutName(Mode about) {
  return about == Mode::Describe ? "--describe" : "--schema";
}

}  // namespace

// Repeating the same style is accepted. On a conflict the new style is stored all the same, but
// parseArguments gives up as soon as state.error is set.
void chooseStyle(ParseState& state, OutputStyle style) {
  if (state.styleGiven && state.options.style != style)
    state.error = formatOptions() + " exclude each other";
  state.styleGiven = true;
  state.options.style = style;
}

void chooseAbout(ParseState& state, Mode about) {
  if (state.about && *state.about != about)
    state.error = "--describe and --schema exclude each other";
  state.about = about;
}

// An empty answer means success. The first check that fails gives the message, and later checks
// rely on the combinations refused before them.
std::string chooseMode(ParseState& state) {
  Options& options = state.options;
  if (state.stats) {
    const bool runOptions = options.memory || options.log || options.shard || options.shardPlan ||
                            options.jobs || options.timeout || options.output || options.report ||
                            options.plugin || options.cacheMaxSize || options.cacheSalt ||
                            state.styleGiven || options.strict || options.verbose;
    // Tested before the run options, so that "--stats --check -j 4" is told about the two modes
    // rather than about -j.
    if (state.check || state.list || state.about)
      return "--stats runs nothing: it takes no --check, --list, --describe or --schema";
    if (runOptions)
      return "--stats only reads a history: it takes no option of a run but -C and --cache";
    if (options.files.size() > 1) return "--stats takes at most one FILE";
    // The environment's cache only helps to find a history when no FILE names one, and never
    // replaces a --cache that was given.
    if (!options.cache && options.files.empty()) options.cache = state.environmentCache;
    options.mode = Mode::Stats;
    return {};
  }
  if (options.shardPlan && !options.shard) return "--shard-plan needs --shard";
  if (state.check && (state.list || state.about || options.output || options.directory ||
                      options.plugin || state.styleGiven)) {
    if (state.about)
      return "--check and " + std::string(aboutName(*state.about)) + " exclude each other";
    return "--check loads no plug-in and writes nothing: it takes no --list, -o, -C, --plugin, "
           "--pretty or --compact";
  }
  // Kept as two groups because each has its own message; when both are present, the flow options
  // are the ones named.
  const bool flowOptions = options.jobs || options.timeout;
  const bool historyOptions = options.memory || options.log || options.verbose;
  if ((flowOptions || historyOptions) && (state.check || state.about || state.list))
    return std::string(state.check   ? "--check"
                       : state.about ? aboutName(*state.about)
                                     : "--list") +
           (flowOptions ? " runs no flow: it takes no -j/--jobs or --timeout"
                        : " runs no flow: it takes no --memory, --log or -v/--verbose");
  // Computed before MORVALEN_CACHE is applied below: the variable may be set for every command,
  // and must not make --check, --list, --describe or --schema fail.
  const bool cacheOptions =
      options.cache || options.cacheMaxSize || options.cacheSalt || options.shard;
  if (cacheOptions && (state.check || state.about || state.list))
    return std::string(state.check   ? "--check"
                       : state.about ? aboutName(*state.about)
                                     : "--list") +
           " keeps no results: it takes no --cache, --cache-max-size, --cache-salt or --shard";
  // Only a synthesis gets this far with all three unset, as --stats has already returned. It has
  // to precede the next check, which accepts a cache from either source.
  if (!options.cache && !state.check && !state.about && !state.list)
    options.cache = state.environmentCache;
  if (!options.cache && (options.cacheMaxSize || options.cacheSalt || options.shard))
    return std::string(options.shard          ? "--shard"
                       : options.cacheMaxSize ? "--cache-max-size"
                                              : "--cache-salt") +
           " needs a cache: --cache DIR, or MORVALEN_CACHE in the environment";
  if (options.shard && (options.output || options.report))
    return "--shard writes no output (a run without it writes the output from the cache): it "
           "takes no -o/--output or --report";
  if (state.about && (state.list || options.files.size() > 1))
    return std::string(aboutName(*state.about)) +
           (state.list ? " and --list exclude each other" : " takes at most one CLASS");
  if ((state.about || state.list) && options.strict)
    return std::string(state.about ? aboutName(*state.about) : "--list") +
           " reads no instance: it takes no --strict";
  // Tests formatGiven, not the format's value, so that "--format text" is refused here as well as
  // "--format json".
  if ((state.about || state.list) && state.formatGiven)
    return std::string(state.about ? aboutName(*state.about) : "--list") +
           " tells of no instance: it takes no --format";
  if ((state.about || state.list) && options.report)
    return std::string(state.about ? aboutName(*state.about) : "--list") +
           " writes no page: it takes no --report";
  // Returns before the FILE checks below: here files holds at most one class name, and none means
  // every class.
  if (state.about) {
    options.mode = *state.about;
    return {};
  }
  if (state.list && !options.files.empty()) return "--list takes no FILE";
  if (!state.list && options.files.empty()) return "no FILE given (use - for standard input)";
  if (std::count(options.files.begin(), options.files.end(), "-") > 1)
    return "standard input (-) given more than once";
  // --check with --list was refused above, so the order of these two tests does not matter.
  options.mode = state.list ? Mode::List : state.check ? Mode::Check : Mode::Synthesis;
  return {};
}

}  // namespace morvalen::synth
