// SPDX-License-Identifier: Apache-2.0
#include "workers/instance_queue.hpp"

#include <algorithm>

namespace morvalen::synth {
namespace {

// Fast instances are asked for several at a time, about this much work ahead for each worker
// (by the time the instances took so far), up to kMostQueued: the tool then reads and writes
// many at once. A worker is given a slow instance only when it is idle, so that no slow
// instance waits behind another while a worker has nothing to do.
constexpr std::chrono::duration<double> kQueuedWork = std::chrono::milliseconds(2);
constexpr size_t kMostQueued = 64;

}  // namespace

size_t InstanceQueue::upNext() const {
  if (!givenBack_.empty()) return givenBack_.front();
  return order_.empty() ? next_ : order_[next_];
}

size_t InstanceQueue::take() {
  const size_t instance = upNext();
  if (admission_ != nullptr) admission_->started(instance);
  if (givenBack_.empty())
    ++next_;
  else
    givenBack_.pop_front();
  return instance;
}

void InstanceQueue::giveBack(std::deque<size_t>& instances) {
  givenBack_.insert(givenBack_.begin(), instances.begin(), instances.end());
  if (admission_ != nullptr)
    for (const size_t waiting : instances) admission_->finished(waiting, std::nullopt);
  instances.clear();
}

void InstanceQueue::finished(size_t instance, std::optional<std::uint64_t> peak) {
  if (admission_ != nullptr) admission_->finished(instance, peak);
}

void InstanceQueue::learn(std::chrono::nanoseconds elapsed) {
  const std::chrono::duration<double> taken = elapsed;
  typical_ = typical_ ? *typical_ * 0.9 + taken * 0.1 : taken;
}

size_t InstanceQueue::depth() const {
  if (!typical_) return 1;
  const double ahead = kQueuedWork / std::max(*typical_, std::chrono::duration<double>(1e-6));
  return std::clamp<size_t>(static_cast<size_t>(ahead), 1, kMostQueued);
}

}  // namespace morvalen::synth
