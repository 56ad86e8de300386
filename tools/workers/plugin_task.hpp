// SPDX-License-Identifier: Apache-2.0
// The synthesis through the plug-in at a path, loaded by the process that runs the first
// instance: a worker. For a synthesis the tool itself never loads the plug-in (the registry is
// read by probePlugin, in a process of its own), so that nothing of a real flow, neither its
// static constructors (which may start threads, print or crash) nor its entry points, runs in
// the tool, and every worker starts (by exec) without any of the flow's threads or state.
#ifndef MORVALEN_TOOLS_WORKERS_PLUGIN_TASK_HPP
#define MORVALEN_TOOLS_WORKERS_PLUGIN_TASK_HPP

#include <memory>
#include <string>

#include "run/piece.hpp"
#include "run/runner.hpp"

namespace morvalen::synth {

class PluginSynthesisTask : public InstanceTask {
 public:
  // `strict`: see SynthesisTask.
  PluginSynthesisTask(std::string pluginPath, OutputStyle style, bool strict);
  ~PluginSynthesisTask() override;

  bool succeeded(const InstanceResult& result) const override {
    return result.outcome == Outcome::Synthesised;
  }
  // As SynthesisTask::run, with the entry point of the instance's class in the registry of the
  // plug-in loaded here. Throws std::runtime_error when the plug-in cannot be loaded or has no
  // entry point for the class.
  InstanceResult run(const Plan& plan, const PlannedInstance& planned) const override;

 private:
  struct Loaded;
  std::string pluginPath_;
  OutputStyle style_;
  bool strict_;
  mutable std::unique_ptr<Loaded> loaded_;  // by the first run(), in the process that runs it
};

}  // namespace morvalen::synth

#endif
