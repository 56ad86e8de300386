// SPDX-License-Identifier: Apache-2.0
// What a synthesis runs with, set up before its instances are loaded.
#ifndef MORVALEN_TOOLS_ENGINE_SYNTHESIS_SETUP_HPP
#define MORVALEN_TOOLS_ENGINE_SYNTHESIS_SETUP_HPP

#include <optional>
#include <string>

#include "cached/cached_task.hpp"
#include "engine/engine.hpp"
#include "workers/plugin_probe.hpp"
#include "workers/plugin_task.hpp"
#include "workers/task_settings.hpp"

namespace morvalen::synth {

// The plug-in probed (its registry read in a process of its own: it is never loaded here), the
// task that calls it, the cache in front of it, and what the workers are given of them.
struct SynthesisSetup {
  std::string pluginPath;  // as --plugin gave it, or the default
  PluginFacts plugin;
  std::optional<PluginSynthesisTask> synthesis;
  std::optional<CachedSynthesisTask> cached;  // with a cache
  SynthesisSettings workerSettings;           // for the workers
};

// Fills `setup` for the synthesis `settings` ask; false once `messages` was told why it cannot
// run (a plug-in that cannot be probed, a cache that cannot be opened).
bool setUpSynthesis(const Settings& settings, MessageSink& messages, SynthesisSetup& setup);

}  // namespace morvalen::synth

#endif
