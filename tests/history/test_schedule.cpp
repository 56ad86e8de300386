// SPDX-License-Identifier: Apache-2.0
// The order the blocks start in and the shards' split, from what the history expects.
#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "history/schedule.hpp"

namespace morvalen::synth::history {
namespace {

using Times = std::vector<std::optional<double>>;

TEST(Schedule, LongestKnownFirstUnknownBeforeThemAndTiesInInputOrder) {
  const struct {
    Times expected;
    std::vector<size_t> order;
  } cases[] = {
      {{}, {}},
      {{std::nullopt, std::nullopt, std::nullopt}, {0, 1, 2}},
      {{0.2, 0.2, 4.0}, {2, 0, 1}},
      {{1.0, std::nullopt, 3.0, std::nullopt, 2.0}, {1, 3, 2, 4, 0}},
      {{0.5, 0.5, 0.5, 0.5}, {0, 1, 2, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(dispatchOrder(c.expected), c.order);
}

// 39 blocks of 200 ms then one of 4 s at four workers: once the long one starts first, the
// run takes the floor, the longest block (the others fit beside it on three workers).
TEST(Schedule, TheLongBlockFirstReachesTheFloor) {
  Times expected(39, 0.2);
  expected.push_back(4.0);
  const std::vector<size_t> order = dispatchOrder(expected);
  ASSERT_EQ(order.front(), 39u);
  std::vector<double> workers(4, 0.0);
  for (const size_t instance : order)
    *std::min_element(workers.begin(), workers.end()) += *expected[instance];
  EXPECT_NEAR(*std::max_element(workers.begin(), workers.end()), 4.0, 1e-9);
}

double shareTime(const Times& expected, const std::vector<unsigned>& shares, unsigned share) {
  double total = 0;
  for (size_t i = 0; i < shares.size(); ++i)
    if (shares[i] == share) total += expected[i].value_or(0);
  return total;
}

// 8 blocks of 4 s and 56 of 200 ms in 4 shards, in an order that puts every long one in the
// first share by place: by time, every share is expected to take within 10 % of the others.
TEST(Schedule, SharesByTimeTakeAboutAsLongAsEachOther) {
  Times expected;
  for (int i = 0; i < 64; ++i) expected.push_back(i % 8 == 0 ? 4.0 : 0.2);
  const std::vector<unsigned> byPlace = splitShares(Times(64), 4);
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(byPlace[i], i % 4);
  EXPECT_NEAR(shareTime(expected, byPlace, 0), 32 + 8 * 0.2, 1e-9) << "the bad split by place";

  const std::vector<unsigned> shares = splitShares(expected, 4);
  std::vector<double> times;
  for (unsigned share = 0; share < 4; ++share) times.push_back(shareTime(expected, shares, share));
  const auto [least, most] = std::minmax_element(times.begin(), times.end());
  EXPECT_LE(*most, *least * 1.10) << *least << " to " << *most;
  EXPECT_EQ(splitShares(expected, 4), shares) << "the same times, another split";
}

TEST(Schedule, BlocksWithoutATimeCountAsTheMeanAndEveryBlockHasOneShare) {
  const Times expected = {3.0, std::nullopt, 1.0, std::nullopt, 2.0, std::nullopt};
  const std::vector<unsigned> shares = splitShares(expected, 3);
  ASSERT_EQ(shares.size(), expected.size());
  for (const unsigned share : shares) EXPECT_LT(share, 3u);
  // The unknown ones count 2 each: 3 + 1 | (2) + (2) | 2 + (2).
  EXPECT_EQ(shares, (std::vector<unsigned>{0, 1, 0, 2, 1, 2}));
  EXPECT_EQ(splitShares(expected, 1), std::vector<unsigned>(6, 0));
}

}  // namespace
}  // namespace morvalen::synth::history
