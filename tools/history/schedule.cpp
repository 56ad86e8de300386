// SPDX-License-Identifier: Apache-2.0
#include "history/schedule.hpp"

#include <algorithm>
#include <numeric>

namespace morvalen::synth::history {

// Orders instances for starting and divides them among shares, both from expected times that may
// be missing. Each function sorts indices rather than the times, with a stable sort so that ties
// keep input order. For example, times of 5, none and 9 start in the order 1, 2, 0.
std::vector<size_t> dispatchOrder(const std::vector<std::optional<double>>& expected) {
  std::vector<size_t> order(expected.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Unknown first, as if infinitely long.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    // Two unknown times compare false both ways, as a strict ordering requires.
    if (!expected[b]) return false;
    if (!expected[a]) return true;
    return *expected[a] > *expected[b];
  });
  return order;
}

std::vector<unsigned> splitShares(const std::vector<std::optional<double>>& expected,
                                  unsigned shares) {
  std::vector<unsigned> share(expected.size());
  double known = 0;
  size_t knownCount = 0;
  for (const auto& seconds : expected)
    if (seconds) {
      known += *seconds;
      ++knownCount;
    }
  if (knownCount == 0 || shares <= 1) {
    for (size_t i = 0; i < share.size(); ++i) share[i] = static_cast<unsigned>(i % shares);
    return share;
  }
  // With 4, none and 2 over two shares, the mean 3 fills the gap; the loads become 4 and 3, then
  // the last goes to share 1, giving 0, 1, 1.
  const double mean = known / static_cast<double>(knownCount);
  std::vector<double> times(expected.size());
  for (size_t i = 0; i < times.size(); ++i) times[i] = expected[i].value_or(mean);
  std::vector<size_t> order(expected.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return times[a] > times[b]; });
  std::vector<double> load(shares, 0.0);
  for (const size_t instance : order) {
    const auto least = std::min_element(load.begin(), load.end());
    share[instance] = static_cast<unsigned>(least - load.begin());
    *least += times[instance];
  }
  return share;
}

}  // namespace morvalen::synth::history
