// SPDX-License-Identifier: Apache-2.0
// What the tool must know of the plug-in before a synthesis, read in a short-lived process of
// its own: the plug-in (and with it the flow) is loaded there, never in the tool.
#ifndef MORVALEN_TOOLS_WORKERS_PLUGIN_PROBE_HPP
#define MORVALEN_TOOLS_WORKERS_PLUGIN_PROBE_HPP

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "run/plan.hpp"
#include "run/plugin_library.hpp"

namespace morvalen::synth {

struct PluginFacts {
  Registry registry;
  std::set<std::string> missingEntryPoints;  // named by the registry, not in the library
  std::optional<std::string> flowLibrary;    // what `flowLibrary` answered there
};

// Loads the plug-in at `path` in a child process and reads its registry there, and asks
// `flowLibrary` (in the child, once loaded) where the flow was loaded from. Throws
// std::runtime_error with the loader's message, or with how the child ended and the last lines
// it printed.
PluginFacts probePlugin(const std::string& path,
                        const std::function<std::optional<std::string>()>& flowLibrary);

// The class's entry point by the registry; the planned instance's entryPoint stays unset, for
// the worker to look up.
ClassResolver probedResolver(const PluginFacts& facts);

}  // namespace morvalen::synth

#endif
