// SPDX-License-Identifier: Apache-2.0
#include "workers/plugin_task.hpp"

#include <map>
#include <stdexcept>

#include "run/plugin_library.hpp"
#include "run/synthesis.hpp"
#include "text/text.hpp"

namespace morvalen::synth {

// Loads the plug-in on the first run() and keeps it in Loaded for later ones, together with its
// registry, the entry points found so far and the SynthesisTask that does the work. Each run()
// maps the instance's class name to an entry point and passes a completed copy of the instance on.
struct PluginSynthesisTask::Loaded {
  Loaded(const std::string& path, OutputStyle style, bool strict)
      : plugin(path), registry(plugin.registry()), task(style, plugin.flowFailure(), strict) {}

  MorvalenEntryPoint entryPointOf(std::string_view className) {
    const auto row = registry.find(std::string(className));
    MorvalenEntryPoint entryPoint = nullptr;
    if (row != registry.end()) {
      // A null result is stored too, so a missing entry point is looked up once but still throws
      // for each instance that needs it.
      auto known = entryPoints.find(row->second);
      if (known == entryPoints.end())
        known = entryPoints.emplace(row->second, plugin.entryPoint(row->second)).first;
      entryPoint = known->second;
    }
    if (entryPoint == nullptr)
      throw std::runtime_error("the plug-in loaded by the worker has no entry point for " +
                               inDoubleQuotes(className));
    return entryPoint;
  }

  // Declared first because registry and task are initialised from it; it is also destroyed last.
  PluginLibrary plugin;
  Registry registry;
  std::map<std::string, MorvalenEntryPoint, std::less<>> entryPoints;
  SynthesisTask task;
};

PluginSynthesisTask::PluginSynthesisTask(std::string pluginPath, OutputStyle style, bool strict)
    : pluginPath_(std::move(pluginPath)), style_(style), strict_(strict) {}

PluginSynthesisTask::~PluginSynthesisTask() = default;

InstanceResult PluginSynthesisTask::run(const Plan& plan, const PlannedInstance& planned) const {
  // A failed load leaves loaded_ null, so the next run() tries again.
  if (!loaded_) {
    try {
      loaded_ = std::make_unique<Loaded>(pluginPath_, style_, strict_);
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(std::string("cannot load the plug-in: ") + error.what());
    }
  }
  PlannedInstance resolved = planned;
  resolved.entryPoint =
      loaded_->entryPointOf(plan.fileOf(planned).classNameOf(plan.textOf(planned)));
  return loaded_->task.run(plan, resolved);
}

}  // namespace morvalen::synth
