// SPDX-License-Identifier: Apache-2.0
#include "run/runner.hpp"

#include <map>
#include <utility>

#include "run/signals.hpp"

namespace morvalen::synth {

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
  const auto pass = [&](InstanceResult&& result) {
    ++tally.done;
    if (task.succeeded(result)) ++tally.succeeded;
    sink.take(std::move(result));
  };
  executor.execute(plan, task, [&](InstanceResult&& result) {
    if (result.instance != tally.done) {
      early.emplace(result.instance, std::move(result));
      return true;
    }
    pass(std::move(result));
    for (auto next = early.begin(); next != early.end() && next->first == tally.done;
         next = early.erase(next))
      pass(std::move(next->second));
    return true;
  });
  return tally;
}

}  // namespace morvalen::synth
