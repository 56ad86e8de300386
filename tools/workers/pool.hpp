// SPDX-License-Identifier: Apache-2.0
// The executor of a synthesis: each instance in a worker process, never in the tool's own.
//
// Why so: a real flow takes minutes per block, prints on the standard streams, and may crash,
// abort, hang, throw, call exit(), change its folder, start processes or write on descriptors
// not its own. In a worker, whatever it does costs only its instance:
//  - A worker is the worker program (workers/worker.hpp), started by exec, never forked from
//    the tool, so that a tool that is an interpreter with threads, its own allocator and signal
//    handlers starts it safely. Its first request is its setup (the folder the flow works in,
//    the task's settings); each later one carries the instance's text. It loads the plug-in
//    itself on its first instance (PluginSynthesisTask): the tool never does.
//  - Each call starts in the pool's `directory`, whatever folder the call before went to; the
//    tool's own working folder is never changed.
//  - A worker's standard output and error are a capture file (workers/capture.hpp), which the
//    tool still reads when the worker crashed: nothing the flow prints reaches the tool's
//    streams, and each instance's part is kept in morvalen-logs/ below `directory`. What a call
//    started is killed before its result goes back, so that no other call's log gets its lines.
//  - The tool watches every worker's end through a pidfd, beside the sockets and the ending
//    signals, in one poll loop, and never touches SIGCHLD. A worker that ends while synthesising
//    fails that instance (Cause::WorkerEnded, or Cause::TimedOut once killed after --timeout)
//    and is started again for the next; one that ends between two instances blames neither;
//    std::bad_alloc in a worker ends the run as the tool's own would. Its replies are framed and
//    checked: bytes that are not a reply, or a reply for another instance than the one under way,
//    get it killed, its instance failing "the worker sent what is not a reply".
//  - Each worker leads its own process group and is the subreaper of what its flow starts, so
//    that what the flow started ends with its call, or with the worker when it is killed; it
//    dies with the tool (workers/child.hpp).
//  - SIGINT, SIGTERM and the other ending signals reach the loop through a pipe: no instance
//    starts any more (a flag in memory shared with the workers, which they look at before
//    each instance), those under way get a second to finish (a fast flow leaves no file half
//    written), then every worker is killed with what it started.
//  - A slow instance is given only to an idle worker, so that none waits behind another while
//    a worker has nothing to do; fast ones (a few milliseconds of work ahead at the pace so
//    far) are asked for several at a time, so that the tool's round trip does not cost more
//    than the instances: a worker that ends leaves those it had not begun to another.
//  - When fewer workers can be started than asked (too few descriptors or processes left), the
//    run carries on with those that started, and `note` says so.
// Results reach `deliver` as they come; runPlan puts them in the plan's order, so that the
// output is the same for any number of workers.
#ifndef MORVALEN_TOOLS_WORKERS_POOL_HPP
#define MORVALEN_TOOLS_WORKERS_POOL_HPP

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run/runner.hpp"
#include "workers/jobs.hpp"  // the jobs a pool is made with

namespace morvalen::synth {

struct PoolOptions {
  unsigned jobs = 1;                                 // workers at most (never more than instances)
  std::optional<std::chrono::milliseconds> timeout;  // for each instance
  RunObserver* observer = nullptr;
  std::string directory = ".";  // the folder each call starts in, and the logs' folder's
  std::string workerProgram;    // empty: defaultWorkerProgram()
  std::string taskSettings;     // what the worker program makes its task of (WorkerSetup::task)
  std::function<void(const std::string&)> note;  // a warning about the run, told once
  // The places of the plan's instances in the order to start them; empty: the plan's order.
  std::vector<size_t> order;
  Admission* admission = nullptr;  // asked before each instance is given to a worker
};

class WorkerPoolExecutor : public Executor {
 public:
  explicit WorkerPoolExecutor(PoolOptions options) : options_(options) {}
  // Runs each instance in a worker made from `options.taskSettings`: `task` itself is not run
  // here (only its settings go to the worker). Throws std::runtime_error when no worker can be
  // started, std::bad_alloc when a worker's memory ran out.
  void execute(const Plan& plan, const InstanceTask& task,
               const std::function<bool(InstanceResult&&)>& deliver) override;

 private:
  PoolOptions options_;
};

// "2.5 s"
std::string secondsText(std::chrono::milliseconds duration);
// "timed out after 2.5 s"
std::string timedOutReason(std::chrono::milliseconds timeout);
// "out of memory (its worker was killed by the kernel at a peak of 612 MiB)"
std::string outOfMemoryReason(std::optional<std::uint64_t> peak);

}  // namespace morvalen::synth

#endif
