// SPDX-License-Identifier: Apache-2.0
#include "run/runner.hpp"

#include <map>
#include <utility>

#include "run/signals.hpp"

namespace morvalen::synth {

// Works through a plan and hands the results on in its order. The executor stamps each result with
// its place; runPlan's callback counts it, then passes it to the sink or holds it until the
// earlier ones have gone. Results still held when a run stops do not reach the sink.
void SerialExecutor::execute(const Plan& plan, const InstanceTask& task,
                             const std::function<bool(InstanceResult&&)>& deliver) {
  for (size_t i = 0; i < plan.instances.size(); ++i) {
    if (SynthesisPhase::interrupted()) return;
    InstanceResult result = task.run(plan, plan.instances[i]);
    result.instance = i;
    if (!deliver(std::move(result))) return;
  }
}

RunTally runPlan(const Plan& plan, const InstanceTask& task, Executor& executor,
                 ResultSink& sink) {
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
    // `passed` is the place the sink awaits. Were results to come as 1, 2, 0, the first two would
    // wait, then 0 goes through and the loop below releases 1 and 2.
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
