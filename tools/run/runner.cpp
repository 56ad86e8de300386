// SPDX-License-Identifier: Apache-2.0
#include "run/runner.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "run/signals.hpp"

namespace morvalen::synth {

// Carries a plan's instances through a task and passes the results to a sink in plan order.
// `runPlan` gives an executor a callback that counts each result and holds back those that came
// too early. The serial executor delivers after each instance, while the threaded one fills a
// table first and delivers from the calling thread. Both stamp each result with its index, on
// which the ordering depends.
void SerialExecutor::execute(const Plan& plan, const InstanceTask& task,
                             const std::function<bool(InstanceResult&&)>& deliver) {
  for (size_t i = 0; i < plan.instances.size(); ++i) {
    if (SynthesisPhase::interrupted()) return;
    InstanceResult result = task.run(plan, plan.instances[i]);
    result.instance = i;
    if (!deliver(std::move(result))) return;
  }
}

void ThreadedExecutor::execute(const Plan& plan, const InstanceTask& task,
                               const std::function<bool(InstanceResult&&)>& deliver) {
  const size_t count = plan.instances.size();
  constexpr size_t kChunk = 512;  // instances a thread takes at a time
  std::vector<std::optional<InstanceResult>> results(count);
  std::atomic<size_t> next{0};
  std::mutex failing;
  std::exception_ptr failure;
  const auto work = [&] {
    // Each `fetch_add` claims a separate range, so no two threads write the same slot: with 1000
    // instances, one takes 0 to 511 and another 512 to 999.
    for (size_t first; (first = next.fetch_add(kChunk)) < count;) {
      if (SynthesisPhase::interrupted()) return;
      try {
        for (size_t i = first; i < std::min(count, first + kChunk); ++i) {
          results[i] = task.run(plan, plan.instances[i]);
          results[i]->instance = i;
        }
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failing);
        if (!failure) failure = std::current_exception();
        // Moving the counter to the end leaves the other threads no new chunk. Chunks already
        // begun still finish.
        next = count;
        return;
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    const size_t wanted = std::min<size_t>(threads_, (count + kChunk - 1) / kChunk);
    // Counting starts at 1 because the calling thread works too. Leaving this block joins the
    // helpers, so the results and `failure` are read without a lock.
    for (size_t t = 1; t < wanted; ++t) helpers.emplace_back(work);
    work();
  }
  if (failure) std::rethrow_exception(failure);
  for (std::optional<InstanceResult>& result : results)
    if (result && !deliver(std::move(*result))) return;
}

RunTally runPlan(const Plan& plan, const InstanceTask& task, Executor& executor, ResultSink& sink) {
  RunTally tally;
  tally.total = plan.instances.size();
  // Results that came before one of an earlier place wait here.
  std::map<size_t, InstanceResult> early;
  size_t passed = 0;
  const auto pass = [&](InstanceResult&& result) {
    ++passed;
    sink.take(std::move(result));
  };
  executor.execute(plan, task, [&](InstanceResult&& result) {
    ++tally.done;
    if (task.succeeded(result)) ++tally.succeeded;
    // If results arrive as 1, 2, 0, the first two wait in `early`; 0 then passes, and the loop
    // below releases 1 and 2.
    if (result.instance != passed) {
      early.emplace(result.instance, std::move(result));
      return true;
    }
    pass(std::move(result));
    for (auto next = early.begin(); next != early.end() && next->first == passed;
         next = early.erase(next))
      pass(std::move(next->second));
    return true;
  });
  return tally;
}

}  // namespace morvalen::synth
