// SPDX-License-Identifier: Apache-2.0
// --stats of a history and of a --log.
#include <stdexcept>

#include <gtest/gtest.h>

#include "history/history.hpp"
#include "history/stats.hpp"

namespace morvalen::synth::history {
namespace {

// Checks the text statsText makes from two kinds of input, history lines built by recordLine and a
// JSON log of flow calls, and that it throws on text that is neither. timed builds the history
// records, where a peak of nullopt leaves the memory unknown.
Record timed(double seconds, std::optional<std::uint64_t> peak) {
  Record record;
  record.seconds = seconds;
  record.peak = peak;
  return record;
}

TEST(Stats, TheSlowestThenTheLargestOfAHistory) {
  // slow comes twice: the later line brings 5.5 s but no peak, so the earlier 1 MiB still counts
  // it among the 3 blocks with a known peak.
  const std::string lines = recordLine("fast", timed(0.2, 10u << 20)) + '\n' +
                            recordLine("slow", timed(4.0, 1u << 20)) + '\n' +
                            recordLine("big", timed(1.0, 3u << 30)) + '\n' +
                            recordLine("slow", timed(5.5, std::nullopt)) + '\n';
  EXPECT_EQ(statsText(lines, 2),
            "slowest blocks, by their last flow time (2 of 3):\n"
            "  5.500 s  slow\n"
            "  1.000 s  big\n"
            "largest blocks, by their last peak memory (2 of 3):\n"
            "  3.0 GiB  big\n"
            "   10 MiB  fast\n");
}

TEST(Stats, ALogCountsFlowCallsNotCacheHits) {
  // If the cache hit counted, a would show 0.001 s and 1 byte. The null peak keeps b out of the
  // memory list, hence 1 of 1.
  const std::string lines =
      "{\"run\":{\"jobs\":4}}\n"
      "{\"instance\":\"a\",\"design\":\"da\",\"seconds\":2.0,\"peak_memory\":2048,\"from_cache\":"
      "false}\n"
      "{\"instance\":\"a\",\"design\":\"da\",\"seconds\":0.001,\"peak_memory\":1,\"from_cache\":"
      "true}\n"
      "{\"instance\":\"b\",\"design\":\"db\",\"seconds\":1.0,\"peak_memory\":null,\"from_cache\":"
      "false}\n";
  EXPECT_EQ(statsText(lines),
            "slowest blocks, by their last flow time (2 of 2):\n"
            "  2.000 s  da\n"
            "  1.000 s  db\n"
            "largest blocks, by their last peak memory (1 of 1):\n"
            "  2.0 KiB  da\n");
}

TEST(Stats, TextOfNeitherIsRefused) {
  // An array is valid JSON but no record, so parsing alone is not enough.
  EXPECT_THROW(statsText("hello\n[1,2]\n"), std::runtime_error);
  EXPECT_THROW(statsText(""), std::runtime_error);
}

}  // namespace
}  // namespace morvalen::synth::history
