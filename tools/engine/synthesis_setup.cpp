// SPDX-License-Identifier: Apache-2.0
#include "engine/synthesis_setup.hpp"

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "engine/plugin.hpp"
#include "report/report.hpp"
#include "store/cache.hpp"
#include "text/text.hpp"

namespace morvalen::synth {
namespace {

// Prepares a synthesis in an order its parts impose: the plug-in is probed first, then the task
// and the worker settings are made from its absolute path, and the cache comes last because it
// wraps that task and needs the flow library the probe found. Each failure is told in a message
// and answers false with the setup partly filled, so the setup may be used only after true.
std::optional<std::string> loadedFlow() { return loadedLibraryPath("libmorvalen.so"); }

std::string digestBytes(const store::Digest& digest) {
  // The raw bytes, not hexadecimal: the string has one character for each byte, zero bytes
  // included.
  return std::string(digest.begin(), digest.end());
}

}  // namespace

bool setUpSynthesis(const Settings& settings, MessageSink& messages, SynthesisSetup& setup) {
  setup.pluginPath = pluginPathOf(settings.plugin);
  std::optional<PluginFacts> probed = probeOrTell(
      setup.pluginPath,
      ProbeOptions{.workerProgram = settings.workerProgram,
                   .timeout = settings.timeout,
                   .slow =
                       [&messages, &setup] {
                         messages.note("waiting for the plug-in " + printable(setup.pluginPath) +
                                       " and its flow to load (a flow's library may wait "
                                       "for a licence)");
                       }},
      [&messages](const std::string& line) { messages.error(line); });
  if (!probed) return false;
  setup.plugin = std::move(*probed);
  // Made absolute while the caller's folder is current, so the path holds wherever a process
  // works: in /work, "./p.so" becomes "/work/./p.so".
  const std::string absolutePlugin = std::filesystem::absolute(setup.pluginPath).string();
  setup.synthesis.emplace(absolutePlugin, settings.style, settings.strict);
  setup.workerSettings = SynthesisSettings{.origin = std::filesystem::current_path().string(),
                                           .plugin = absolutePlugin,
                                           .style = settings.style,
                                           .strict = settings.strict,
                                           .cache = std::nullopt};
  if (!settings.cache) return true;
  try {
    // The task must already be in place, as an empty optional may not be dereferenced.
    setup.cached.emplace(
        *setup.synthesis,
        CacheSettings{.folder = settings.cache->folder,
                      .maxSize = settings.cache->maxSize.value_or(store::kDefaultMaxSize),
                      .salt = settings.cache->salt,
                      .pluginPath = absolutePlugin,
                      .flowPath = setup.plugin.flowLibrary,
                      .loadedFlow = loadedFlow,
                      .style = settings.style,
                      .strict = settings.strict,
                      .pluginDigest = std::nullopt,
                      .flowDigest = std::nullopt});
  } catch (const std::runtime_error& error) {
    messages.error(error.what());
    return false;
  }
  // Read back from the cached task, not from `settings`: the plug-in's digest went in empty and is
  // dereferenced below, so this relies on the task having filled it in. The flow's digest may
  // still be absent, and is then passed on as absent.
  const CacheSettings& cache = setup.cached->settings();
  setup.workerSettings.cache = CacheTaskSettings{
      .folder = cache.folder,
      .maxSize = cache.maxSize,
      .salt = cache.salt,
      .flowPath = cache.flowPath,
      .pluginDigest = digestBytes(*cache.pluginDigest),
      .flowDigest = cache.flowDigest ? std::optional(digestBytes(*cache.flowDigest)) : std::nullopt,
      .stagingArea = {},
      .designs = {},
      .toolStreams = {}};
  return true;
}

}  // namespace morvalen::synth
