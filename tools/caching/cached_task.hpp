// SPDX-License-Identifier: Apache-2.0
// The synthesis with the result cache in front of it (--cache), in the worker processes: each
// looks an instance up by its key and, on a hit, restores its files, replays what the flow
// printed and makes its piece of the output, without loading the plug-in or calling the flow.
// On a miss the flow runs in a call folder of its own (caching/staging.hpp); when it succeeded
// its files are moved into place and the result is stored before the worker replies, so that
// a run killed at any point has kept every result it finished. A failure is never stored. The
// files of a hit are restored in the call folder too, then moved: a run killed while it writes
// them leaves no partial or temporary file among the flow's files.
#ifndef MORVALEN_TOOLS_CACHING_CACHED_TASK_HPP
#define MORVALEN_TOOLS_CACHING_CACHED_TASK_HPP

#include <functional>
#include <optional>
#include <string>

#include "cache/cache.hpp"
#include "run/piece.hpp"
#include "run/runner.hpp"

namespace morvalen::synth {

struct CacheSettings {
  std::string folder;  // as given
  std::uint64_t maxSize = cache::kDefaultMaxSize;
  std::string salt;
  std::string pluginPath;
  std::optional<std::string> flowPath;  // the flow library the plug-in loaded, if known
  // Where the process loaded the flow from, asked once the plug-in is loaded in a worker:
  // results of another flow than `flowPath` are not stored under its keys.
  std::function<std::optional<std::string>()> loadedFlow;
  OutputStyle style = OutputStyle::AsWritten;
  bool strict = false;
};

class CachedSynthesisTask : public InstanceTask {
 public:
  // Opens the cache and hashes the plug-in and the flow: throws std::runtime_error when the
  // cache cannot be used or a library cannot be read.
  CachedSynthesisTask(const InstanceTask& synthesis, CacheSettings settings);

  // Where the flow's calls run from now on (a StagingArea's path); the current folder is the
  // one the flow's files go to. Before the run.
  void stageIn(const std::string& area);

  bool succeeded(const InstanceResult& result) const override {
    return synthesis_.succeeded(result);
  }
  InstanceResult run(const Plan& plan, const PlannedInstance& planned) const override;

 private:
  struct Call;
  InstanceResult served(Call& call, const cache::Entry& entry) const;
  InstanceResult staged(Call& call) const;
  std::string storeProblem(const Call& call, const InstanceResult& result) const;
  std::string notStored(const Call& call, const std::string& why) const;

  const InstanceTask& synthesis_;
  CacheSettings settings_;
  mutable cache::Cache cache_;  // each worker's own copy, forked
  cache::KeyBuilder runKey_;
  std::string area_;
  std::string work_;
  mutable std::string callFolder_;  // the worker's, once made
  mutable std::optional<std::string> flowProblem_;  // once the plug-in is loaded here
};

}  // namespace morvalen::synth

#endif
