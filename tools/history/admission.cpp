// SPDX-License-Identifier: Apache-2.0
#include "history/admission.hpp"

#include <algorithm>

namespace morvalen::synth::history {

// Admits a block when its expected peak fits beside the sum reserved for the running ones.
// started() keeps each estimate in running_ and finished() takes back that same figure, so
// reserved_ stays their sum even when largest_ has grown meanwhile. A measured peak can only raise
// largest_, which later estimates fall back on.
MemoryAdmission::MemoryAdmission(std::uint64_t bound,
                                 std::vector<std::optional<std::uint64_t>> expected, bool cautious)
    : bound_(bound), cautious_(cautious), expected_(std::move(expected)) {
  for (const auto& peak : expected_)
    if (peak) largest_ = std::max(largest_.value_or(0), *peak);
}

std::uint64_t MemoryAdmission::expectedOf(size_t instance) const {
  if (instance < expected_.size() && expected_[instance]) return *expected_[instance];
  return largest_.value_or(cautious_ ? bound_ : 0);
}

bool MemoryAdmission::admits(size_t instance) const {
  // With nothing running, even a block expected to exceed the bound is let in; otherwise it could
  // never run.
  if (running_.empty()) return true;
  const std::uint64_t expected = expectedOf(instance);
  // The first test keeps the subtraction from wrapping. With a bound of 10 and 7 reserved, 3 is
  // admitted and 4 is not.
  return expected <= bound_ && reserved_ <= bound_ - expected;
}

void MemoryAdmission::started(size_t instance) {
  const std::uint64_t expected = expectedOf(instance);
  if (running_.emplace(instance, expected).second) reserved_ += expected;
}

void MemoryAdmission::finished(size_t instance, std::optional<std::uint64_t> peak) {
  if (const auto found = running_.find(instance); found != running_.end()) {
    reserved_ -= found->second;
    running_.erase(found);
  }
  if (peak) largest_ = std::max(largest_.value_or(0), *peak);
}

}  // namespace morvalen::synth::history
