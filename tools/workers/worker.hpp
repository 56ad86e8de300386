// SPDX-License-Identifier: Apache-2.0
// A worker's side of the protocol (workers/protocol.hpp), in the worker process.
#ifndef MORVALEN_TOOLS_WORKERS_WORKER_HPP
#define MORVALEN_TOOLS_WORKERS_WORKER_HPP

#include <atomic>

#include "run/runner.hpp"

namespace morvalen::synth {

// A flag the tool raises and its workers see: memory shared with every process forked after it
// was made.
class SharedFlag {
 public:
  SharedFlag();  // throws std::runtime_error
  ~SharedFlag();
  SharedFlag(const SharedFlag&) = delete;
  SharedFlag& operator=(const SharedFlag&) = delete;
  void raise() { flag_->store(true); }
  bool raised() const { return flag_->load(); }

 private:
  std::atomic<bool>* flag_;
};

// Runs the instance of each request on `channel` with `task`, in order, and sends back its
// result, until the tool closes the channel or raises `stop` (then no instance starts any more).
// Standard output is line-buffered, so that a crash loses no whole line the flow printed, and
// every stream is flushed before the reply, which says where the instance's output ends in the
// capture. An exception that leaves the task (std::bad_alloc among them), or a thread of the
// flow's, is sent as the last reply and ends the worker: its state is not to be trusted with
// another instance.
void serveInstances(const Plan& plan, const InstanceTask& task, int channel,
                    const SharedFlag& stop);

}  // namespace morvalen::synth

#endif
