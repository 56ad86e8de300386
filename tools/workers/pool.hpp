// SPDX-License-Identifier: Apache-2.0
// The executor of a synthesis: each instance in a worker process, never in the tool's own.
//
// Why so: a real flow takes minutes per block, prints on the standard streams, and may crash,
// abort, hang, throw or call exit(). In a worker, whatever it does costs only its instance:
//  - The tool forks the workers after the plan is loaded, so that they share it copy-on-write
//    and a request is only the instance's place (workers/protocol.hpp). A worker loads the
//    plug-in itself on its first request (PluginSynthesisTask): the tool never does, so each
//    worker, also one started again after a crash, is forked from a process without any state
//    or thread of the flow's.
//  - A worker's standard output and error are a capture file (workers/capture.hpp), which the
//    tool still reads when the worker crashed: nothing the flow prints reaches the tool's
//    streams, and each instance's part is kept in morvalen-logs/.
//  - The tool watches every worker's end through a pidfd, beside the sockets and the ending
//    signals, in one poll loop. A worker that ends while synthesising fails that instance
//    (Cause::WorkerEnded, or Cause::TimedOut once killed after --timeout) and is started again
//    for the next; std::bad_alloc in a worker ends the run as the tool's own would.
//  - Each worker leads its own process group, so that what the flow started ends with it, and
//    dies with the tool (workers/child.hpp).
//  - SIGINT, SIGTERM and the other ending signals reach the loop through a pipe: no instance
//    starts any more (a flag in memory shared with the workers, which they look at before
//    each instance), those under way get a second to finish (a fast flow leaves no file half
//    written), then every worker's group is killed.
//  - A slow instance is given only to an idle worker, so that none waits behind another while
//    a worker has nothing to do; fast ones (a few milliseconds of work ahead at the pace so
//    far) are asked for several at a time, so that the tool's round trip does not cost more
//    than the instances: a worker that ends leaves those it had not begun to another.
// Results reach `deliver` as they come; runPlan puts them in the plan's order, so that the
// output is the same for any number of workers.
#ifndef MORVALEN_TOOLS_WORKERS_POOL_HPP
#define MORVALEN_TOOLS_WORKERS_POOL_HPP

#include <chrono>
#include <optional>

#include "run/runner.hpp"

namespace morvalen::synth {

inline constexpr unsigned kMostJobs = 256;

// The number of processors this process may run on (sched_getaffinity), from 1 to kMostJobs:
// how many workers a synthesis has unless told.
unsigned processorsAvailable();

struct PoolOptions {
  unsigned jobs = 1;  // workers at most (never more than instances)
  std::optional<std::chrono::milliseconds> timeout;  // for each instance
  RunObserver* observer = nullptr;
};

class WorkerPoolExecutor : public Executor {
 public:
  explicit WorkerPoolExecutor(PoolOptions options) : options_(options) {}
  // Throws std::runtime_error when no worker can be started, std::bad_alloc when a worker's
  // memory ran out.
  void execute(const Plan& plan, const InstanceTask& task,
               const std::function<bool(InstanceResult&&)>& deliver) override;

 private:
  PoolOptions options_;
};

// "timed out after 2.5 s"
std::string timedOutReason(std::chrono::milliseconds timeout);

}  // namespace morvalen::synth

#endif
