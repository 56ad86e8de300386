// SPDX-License-Identifier: Apache-2.0
// The worker program's side of the protocol (workers/protocol.hpp): what a worker is once the tool
// has started it (workers/child.hpp), and how it runs the instances it is sent.
#ifndef MORVALEN_TOOLS_WORKERS_WORKER_HPP
#define MORVALEN_TOOLS_WORKERS_WORKER_HPP

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "run/runner.hpp"

namespace morvalen::synth {

// A flag the tool raises and its workers see: a page of memory (a memfd) the tool shares with each
// worker it starts.
class SharedFlag {
 public:
  SharedFlag();                 // the tool's: throws std::runtime_error
  explicit SharedFlag(int fd);  // a worker's, from the tool's descriptor
  ~SharedFlag();
  SharedFlag(const SharedFlag&) = delete;
  SharedFlag& operator=(const SharedFlag&) = delete;
  int fd() const { return fd_; }
  void raise() { flag_->store(true); }
  bool raised() const { return flag_ != nullptr && flag_->load(); }

 private:
  int fd_ = -1;
  std::atomic<bool>* flag_ = nullptr;
};

// What a worker program makes of the setup the tool sends it.
struct WorkerProgram {
  // The task for the settings (WorkerSetup::task); throws std::runtime_error when they cannot be
  // used.
  std::function<std::shared_ptr<const InstanceTask>(const std::string& settings)> makeTask;
  // For the plug-in's probe: where the process loaded the flow from, once the plug-in is loaded.
  std::function<std::optional<std::string>()> flowLibrary;
};

// The main of a worker program, started as `PROGRAM serve PARENT` (a worker) or `PROGRAM probe
// PARENT PLUG-IN` (the plug-in's probe, workers/plugin_probe.hpp) with the descriptors of
// workers/child.hpp. It dies with PARENT (the tool), even one killed by SIGKILL, and moves the
// channel to a high descriptor, out of the numbers a flow opens or writes to. A worker is the
// subreaper of what its flow starts. It reads its setup, then runs the instance of each request
// with its task, in order, each call starting in the setup's folder, and sends back its result,
// until the tool closes the channel or raises the flag (then no instance starts any more). Before a
// result goes back, every process the call started, and whatever they started, is killed and
// reaped: nothing of one call prints into another's log or outlives it. Standard output is
// line-buffered, so that a crash loses no whole line the flow printed, and every stream is flushed
// before the reply, which says where the instance's output ends in the capture. An exception that
// leaves the task (std::bad_alloc among them), or a thread of the flow's, is sent as the last reply
// and ends the worker: its state is not to be trusted with another instance.
int workerMain(int argc, char** argv, const WorkerProgram& program);

}  // namespace morvalen::synth

#endif
