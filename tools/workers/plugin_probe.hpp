// SPDX-License-Identifier: Apache-2.0
// What the tool must know of the plug-in before a synthesis, read in a short-lived process of its
// own (the worker program, workers/worker.hpp): the plug-in (and with it the flow) is loaded there,
// never in the tool.
#ifndef MORVALEN_TOOLS_WORKERS_PLUGIN_PROBE_HPP
#define MORVALEN_TOOLS_WORKERS_PLUGIN_PROBE_HPP

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "run/plan.hpp"
#include "run/plugin_library.hpp"

namespace morvalen::synth {

struct PluginFacts {
  Registry registry;
  std::set<std::string> missingEntryPoints;  // named by the registry, not in the library
  std::optional<std::string> flowLibrary;    // what the worker program's `flowLibrary` answered
};

// A fault of the tool's own surroundings (no file for the flow's output can be made, no process
// started), not of the plug-in.
class ProbeSetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ProbeOptions {
  std::string workerProgram;  // empty: defaultWorkerProgram()
  // How long loading may take (a flow whose library waits at load time for a licence, say); none:
  // as long as it takes.
  std::optional<std::chrono::milliseconds> timeout;
  // Told once when loading has taken a few seconds so far, to say what the tool waits for.
  std::function<void()> slow;
};

// Loads the plug-in at `path` in a worker program's process and reads its registry there, and where
// the flow was loaded from. Throws std::runtime_error with the loader's message, with how the
// process ended and the last lines it printed, or with the time it was given; ProbeSetupError when
// the process cannot be started.
PluginFacts probePlugin(const std::string& path, const ProbeOptions& options);

// In the worker program: the probe's answer for the plug-in at `path`, a record.
std::string probeAnswer(const std::string& path,
                        const std::function<std::optional<std::string>()>& flowLibrary);

// The class's entry point by the registry; the planned instance's entryPoint stays unset, for the
// worker to look up.
ClassResolver probedResolver(const PluginFacts& facts);

}  // namespace morvalen::synth

#endif
