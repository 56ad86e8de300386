// SPDX-License-Identifier: Apache-2.0
// The one run loop, for the check and the synthesis alike. What to do for one instance is an
// InstanceTask; in which order and where it is done is the Executor's; the runner hands the
// results on in the plan's order.
#ifndef MORVALEN_TOOLS_RUN_RUNNER_HPP
#define MORVALEN_TOOLS_RUN_RUNNER_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "run/plan.hpp"
#include "run/result.hpp"

namespace morvalen::synth {

// What to do for one instance of the plan.
class InstanceTask {
 public:
  virtual ~InstanceTask() = default;
  // Whether the result is the success of the task: synthesised, or reads correctly.
  virtual bool succeeded(const InstanceResult& result) const = 0;
  virtual InstanceResult run(const Plan& plan, const PlannedInstance& planned) const = 0;
};

// Where the results go, in the plan's order.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual void take(InstanceResult&& result) = 0;
};

// Told what a run does as it happens, in the order it happens rather than the plan's: for a
// person watching the run.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void started(size_t instance) = 0;
  virtual void finished(const InstanceResult& result) = 0;
  virtual void tick() = 0;  // time went by with nothing else to tell
};

// Whether an instance may start now, for an executor that runs several at once: a policy of
// the run's (the memory the running instances are expected to take), asked before each start.
class Admission {
 public:
  virtual ~Admission() = default;
  // Whether `instance` may start beside those started and not finished (one always may when
  // none is).
  virtual bool admits(size_t instance) const = 0;
  virtual void started(size_t instance) = 0;
  // It is done, or goes back to wait: `peak`, its memory's peak when it ran and was measured.
  virtual void finished(size_t instance, std::optional<std::uint64_t> peak) = 0;
};

// Runs tasks on instances of a plan, in an order and a place of its own. Each result comes to
// `deliver` with its place set; `deliver` answers false to start no more work.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void execute(const Plan& plan, const InstanceTask& task,
                       const std::function<bool(InstanceResult&&)>& deliver) = 0;
};

// One instance after another, in this process; stops between two instances once SIGINT asked
// the synthesis to (see SynthesisPhase).
class SerialExecutor : public Executor {
 public:
  void execute(const Plan& plan, const InstanceTask& task,
               const std::function<bool(InstanceResult&&)>& deliver) override;
};

// The same on `threads` threads, for a task that only reads what it shares (the check); the
// results are handed on in the caller's thread, in order, once every thread is done.
class ThreadedExecutor : public Executor {
 public:
  explicit ThreadedExecutor(unsigned threads) : threads_(threads > 0 ? threads : 1) {}
  void execute(const Plan& plan, const InstanceTask& task,
               const std::function<bool(InstanceResult&&)>& deliver) override;

 private:
  unsigned threads_;
};

struct RunTally {
  size_t total = 0;
  size_t done = 0;       // whatever their order: a run stopped may not have given them all
  size_t succeeded = 0;  // to the sink
  bool complete() const { return done == total; }
};

// Runs `task` on every instance of `plan` through `executor`, giving `sink` each result in the
// plan's order.
RunTally runPlan(const Plan& plan, const InstanceTask& task, Executor& executor, ResultSink& sink);

}  // namespace morvalen::synth

#endif
