// SPDX-License-Identifier: Apache-2.0
#include "engine/plugin.hpp"

#include <stdexcept>

#include "run/plugin_library.hpp"

namespace morvalen::synth {

// Settles which plug-in file is meant, and turns a probe's setup or loading fault into one message
// line and an empty optional, which callers test in place of catching.
std::string pluginPathOf(const std::optional<std::string>& plugin) {
  if (!plugin) return defaultPluginPath();
  return plugin->find('/') == std::string::npos ? "./" + *plugin : *plugin;
}

std::optional<PluginFacts> probeOrTell(const std::string& path, const ProbeOptions& options,
                                       const std::function<void(const std::string&)>& error) {
  try {
    return probePlugin(path, options);
  } catch (const ProbeSetupError& setup) {
    // Told in its own words, without the prefix that blames the plug-in.
    error(setup.what());
  } catch (const std::runtime_error& loading) {
    error(std::string("cannot load the plug-in: ") + loading.what());
  }
  return std::nullopt;
}

}  // namespace morvalen::synth
