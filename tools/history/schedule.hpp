// SPDX-License-Identifier: Apache-2.0
// Which block starts first, and which shard takes it, from what the history expects of each.
//
// The rule: the blocks with the longest known flow times start first (the longest-processing-
// time rule, whose end is within 4/3 of the best for any set of times); blocks without a known
// time start before all of them, in input order: one of them may be the longest of all, and a
// long block started last is what leaves every other worker idle at the end, while the short
// known ones fill the gaps best when they come last. Blocks of equal times keep the input order.
#ifndef MORVALEN_TOOLS_HISTORY_SCHEDULE_HPP
#define MORVALEN_TOOLS_HISTORY_SCHEDULE_HPP

#include <cstddef>
#include <optional>
#include <vector>

namespace morvalen::synth::history {

// The places of the instances (0 to expected.size() - 1) in the order to start them.
std::vector<size_t> dispatchOrder(const std::vector<std::optional<double>>& expected);

// The share (from 0 to shares - 1) of each instance. Without any known time, by place: instance
// I is in share I mod shares, as without a history. Otherwise each instance, longest first,
// goes to the share with the least expected time so far (the lowest of equal ones), an instance
// without a known time counting as the mean of the known ones: every share's expected time is
// then close to the total over the shares. The same times give the same split on any machine.
std::vector<unsigned> splitShares(const std::vector<std::optional<double>>& expected,
                                  unsigned shares);

}  // namespace morvalen::synth::history

#endif
