// SPDX-License-Identifier: Apache-2.0
// The instances yet to be handed to the workers: in the order to start them, those a worker gave
// back first, each admitted before it is taken; and how many a worker may be asked for at once.
#ifndef MORVALEN_TOOLS_WORKERS_INSTANCE_QUEUE_HPP
#define MORVALEN_TOOLS_WORKERS_INSTANCE_QUEUE_HPP

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "run/runner.hpp"

namespace morvalen::synth {

class InstanceQueue {
 public:
  // `count` instances, started in `order` (empty: their own), each asked of `admission` if any.
  InstanceQueue(size_t count, const std::vector<size_t>& order, Admission* admission)
      : count_(count), order_(order), admission_(admission) {}

  bool workLeft() const { return !givenBack_.empty() || next_ < count_; }
  // Whether the next may start now.
  bool admitted() const { return admission_ == nullptr || admission_->admits(upNext()); }
  // The next instance, started.
  size_t take();
  // Those a worker had not begun go back, their memory no longer expected; `instances` is emptied.
  void giveBack(std::deque<size_t>& instances);
  // An instance is done: `peak`, its memory's peak when measured.
  void finished(size_t instance, std::optional<std::uint64_t> peak);

  // How long an instance takes, as the ones that came back took.
  void learn(std::chrono::nanoseconds elapsed);
  // How many instances a worker may have ahead of it: fast ones are asked for several at a time,
  // so that the tool's round trip does not cost more than the instances.
  size_t depth() const;

 private:
  size_t upNext() const;

  const size_t count_;
  const std::vector<size_t>& order_;
  Admission* const admission_;
  size_t next_ = 0;               // the next instance of the order to hand out
  std::deque<size_t> givenBack_;  // from a worker that ended before it began them
  std::optional<std::chrono::duration<double>> typical_;  // how long an instance takes
};

}  // namespace morvalen::synth

#endif
