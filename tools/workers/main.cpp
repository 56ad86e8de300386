// SPDX-License-Identifier: Apache-2.0
// morvalen-synth-worker: the program of morvalen-synth's workers and of its plug-in probe, started
// by the tool (workers/worker.hpp), never by a user.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "cached/cached_task.hpp"
#include "report/report.hpp"
#include "workers/plugin_task.hpp"
#include "workers/task_settings.hpp"
#include "workers/worker.hpp"

namespace morvalen::synth {
namespace {

std::optional<std::string> loadedFlow() { return loadedLibraryPath("libmorvalen.so"); }

store::Digest digestOf(const std::string& bytes) {
  store::Digest digest{};
  if (bytes.size() != digest.size()) throw std::runtime_error("a worker's settings are malformed");
  std::copy(bytes.begin(), bytes.end(), digest.begin());
  return digest;
}

// The plug-in's synthesis, with the cache in front of it when asked; the cache's paths read from
// the tool's folder, its calls staged in the run's area.
struct SynthesisTasks {
  explicit SynthesisTasks(const SynthesisSettings& settings)
      : plugin(settings.plugin, settings.style, settings.strict) {
    if (!settings.cache) return;
    const CacheTaskSettings& given = *settings.cache;
    const std::filesystem::path here = std::filesystem::current_path();
    if (::chdir(settings.origin.c_str()) != 0)
      throw std::runtime_error("cannot change to " + settings.origin);
    cached.emplace(
        plugin,
        CacheSettings{.folder = given.folder,
                      .maxSize = given.maxSize,
                      .salt = given.salt,
                      .pluginPath = settings.plugin,
                      .flowPath = given.flowPath,
                      .loadedFlow = loadedFlow,
                      .style = settings.style,
                      .strict = settings.strict,
                      .pluginDigest = digestOf(given.pluginDigest),
                      .flowDigest = given.flowDigest ? std::optional(digestOf(*given.flowDigest))
                                                     : std::nullopt});
    std::filesystem::current_path(here);
    cached->stageIn(given.stagingArea, given.designs, given.toolStreams);
  }
  const InstanceTask& task() const {
    return cached ? static_cast<const InstanceTask&>(*cached) : plugin;
  }

  PluginSynthesisTask plugin;
  std::optional<CachedSynthesisTask> cached;
};

}  // namespace
}  // namespace morvalen::synth

int main(int argc, char** argv) {
  using namespace morvalen::synth;
  return workerMain(
      argc, argv,
      WorkerProgram{.makeTask =
                        [](const std::string& bytes) {
                          auto tasks = std::make_shared<SynthesisTasks>(decodeSettings(bytes));
                          return std::shared_ptr<const InstanceTask>(tasks, &tasks->task());
                        },
                    .flowLibrary = loadedFlow});
}
