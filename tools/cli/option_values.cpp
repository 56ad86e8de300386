// SPDX-License-Identifier: Apache-2.0
#include "cli/option_values.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "store/cache.hpp"
#include "text/text.hpp"
#include "workers/pool.hpp"

namespace morvalen::synth {

// Turns the text after an option into a typed value in the parse state. The option table in
// options.cpp calls these functions while the command line is scanned. A value that is refused
// leaves its option as it was and puts a message in state.error, which ends the scan. Numbers must
// be used up to their last character, so "4x" is refused although from_chars reads a 4 from it.
void chooseJobs(ParseState& state, const char* value) {
  unsigned jobs = 0;
  const char* end = value + std::strlen(value);
  const auto read = std::from_chars(value, end, jobs);
  if (read.ec != std::errc() || read.ptr != end || jobs < 1 || jobs > kMostJobs)
    state.error = "-j/--jobs takes a number of instances from 1 to " + std::to_string(kMostJobs) +
                  ", not " + inDoubleQuotes(value);
  else
    state.options.jobs = jobs;
}

namespace {
// Also keeps the conversion below in range: 1e9 seconds are 1e12 milliseconds, which the
// milliseconds' integer type holds.
constexpr double kMostSeconds = 1e9;
}  // namespace

void chooseTimeout(ParseState& state, const char* value) {
  double seconds = 0;
  const char* end = value + std::strlen(value);
  const auto read = std::from_chars(value, end, seconds, std::chars_format::fixed);
  // The fixed format stops at an exponent, so "1e3" is refused. from_chars does read "nan", which
  // passes both comparisons, hence isfinite.
  if (read.ec != std::errc() || read.ptr != end || !std::isfinite(seconds) || seconds <= 0 ||
      seconds > kMostSeconds) {
    state.error = "--timeout takes a number of seconds above 0 (at most 1000000000), not " +
                  inDoubleQuotes(value);
    return;
  }
  // Rounded up so that a tiny limit does not become zero: 0.0001 seconds gives 1 millisecond.
  const auto milliseconds = static_cast<std::chrono::milliseconds::rep>(std::ceil(seconds * 1000));
  state.options.timeout = std::chrono::milliseconds(milliseconds);
}

void chooseFormat(ParseState& state, const char* value) {
  const std::string_view name = value;
  state.formatGiven = true;
  if (name == "text")
    state.options.format = Format::Text;
  else if (name == "json")
    state.options.format = Format::Json;
  else
    state.error = "--format takes text or json, not " + inDoubleQuotes(value);
}

void chooseCacheSize(ParseState& state, const char* value) {
  try {
    state.options.cacheMaxSize = store::parseSize(value);
  } catch (const std::invalid_argument& error) {
    state.error = std::string("--cache-max-size: ") + error.what();
  }
}

void chooseShard(ParseState& state, const char* value) {
  const char* end = value + std::strlen(value);
  Shard shard;
  const auto index = std::from_chars(value, end, shard.index);
  // N is read only if K was and a slash follows it; otherwise a made-up error result lets the
  // single test below cover both halves. "2/8" gives 2 and 8, "3/2" fails as K exceeds N.
  const auto count = index.ec == std::errc() && index.ptr != end && *index.ptr == '/'
                         ? std::from_chars(index.ptr + 1, end, shard.count)
                         : std::from_chars_result{value, std::errc::invalid_argument};
  if (count.ec != std::errc() || count.ptr != end || shard.index < 1 || shard.count < 1 ||
      shard.index > shard.count)
    state.error = "--shard takes K/N, share K of N shares, with K from 1 to N (as in 2/8), not " +
                  inDoubleQuotes(value);
  else
    state.options.shard = shard;
}

void chooseMemory(ParseState& state, const char* value) {
  try {
    state.options.memory = store::parseSize(value);
  } catch (const std::invalid_argument&) {
    state.error =
        "--memory takes a size above 0, in bytes or with K, M, G or T after the number "
        "(powers of 1024, as in 16G), not " +
        inDoubleQuotes(value);
  }
}

}  // namespace morvalen::synth
