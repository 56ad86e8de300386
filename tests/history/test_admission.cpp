// SPDX-License-Identifier: Apache-2.0
// --memory: what may start beside what runs, by the peaks expected.
#include <gtest/gtest.h>

#include "history/admission.hpp"

namespace morvalen::synth::history {
namespace {

// Drives the admission rule by hand, with no process started. A test gives a bound, the expected
// peak of each block by index and a flag for a bound that was given, then asks admits and reports
// started and finished itself. What is running holds its expected peak until it finishes.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(MemoryAdmission, ThreeBlocksOf600MiBFitIn2GiBAndAFourthWaits) {
  MemoryAdmission admission(2048 * kMiB, std::vector<std::optional<std::uint64_t>>(8, 600 * kMiB),
                            true);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(admission.admits(i));
    admission.started(i);
  }
  // Three running blocks hold 1800 MiB; a fourth would make 2400, above 2048.
  EXPECT_FALSE(admission.admits(3));
  // Block 1 gives back its share: 1200 held plus 600 is 1800, which fits.
  admission.finished(1, 610 * kMiB);
  EXPECT_TRUE(admission.admits(3));
}

TEST(MemoryAdmission, OneAlwaysRunsAndAnUnknownBlockCountsAsTheLargestSeen) {
  std::vector<std::optional<std::uint64_t>> expected = {5000 * kMiB, std::nullopt, 100 * kMiB};
  MemoryAdmission admission(1024 * kMiB, expected, true);
  EXPECT_TRUE(admission.admits(0)) << "larger than the bound, but nothing runs";
  admission.started(0);
  EXPECT_FALSE(admission.admits(2));
  EXPECT_EQ(admission.expectedOf(1), 5000 * kMiB);
  admission.finished(0, 5000 * kMiB);
  admission.started(2);
  // Unknown block 1 counts as 5000 MiB, so beside the 100 running it exceeds 1024.
  EXPECT_FALSE(admission.admits(1));
  EXPECT_EQ(admission.reserved(), 100 * kMiB);
}

TEST(MemoryAdmission, BeforeAnyPeakAGivenBoundRunsOneAtATimeAndTheDefaultDoesNot) {
  const std::vector<std::optional<std::uint64_t>> unknown(4);
  MemoryAdmission cautious(1024 * kMiB, unknown, true);
  cautious.started(0);
  EXPECT_FALSE(cautious.admits(1));
  cautious.finished(0, 300 * kMiB);  // learnt: the others count 300 MiB each
  cautious.started(1);
  cautious.started(2);
  cautious.started(3);
  EXPECT_EQ(cautious.reserved(), 900 * kMiB);

  // Without a given bound, unknown peaks hold nothing back.
  MemoryAdmission byDefault(1024 * kMiB, unknown, false);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(byDefault.admits(i));
    byDefault.started(i);
  }
}

}  // namespace
}  // namespace morvalen::synth::history
