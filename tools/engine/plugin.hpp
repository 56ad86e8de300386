// SPDX-License-Identifier: Apache-2.0
// The plug-in a run or --list reads: where it is, and its registry probed in a process of its own.
#ifndef MORVALEN_TOOLS_ENGINE_PLUGIN_HPP
#define MORVALEN_TOOLS_ENGINE_PLUGIN_HPP

#include <functional>
#include <optional>
#include <string>

#include "workers/plugin_probe.hpp"

namespace morvalen::synth {

// The plug-in at `plugin` (a bare file name is a file here, not a name for the loader to search
// its library path for); none: the one beside the tool.
std::string pluginPathOf(const std::optional<std::string>& plugin);

// The plug-in at `path` probed (workers/plugin_probe.hpp); none when it cannot be, after `error`
// was told why in a line.
std::optional<PluginFacts> probeOrTell(const std::string& path, const ProbeOptions& options,
                                       const std::function<void(const std::string&)>& error);

}  // namespace morvalen::synth

#endif
