// SPDX-License-Identifier: Apache-2.0
// The synthesis with the result cache in front of it (--cache), in the worker processes: each
// looks an instance up by its key and, on a hit, restores its files, replays what the flow
// printed and makes its piece of the output, without loading the plug-in or calling the flow.
// On a miss the flow runs where it runs without the cache and does all it does there; the
// result is stored, before the worker replies, only when a hit could give back what the call
// did (caching/watch.hpp), else a warning says why not. A failure is never stored. The files of
// a hit are restored in a call folder of the worker's first (caching/staging.hpp), then moved:
// a run killed while it writes them leaves no partial or temporary file among the flow's files.
#ifndef MORVALEN_TOOLS_CACHED_CACHED_TASK_HPP
#define MORVALEN_TOOLS_CACHED_CACHED_TASK_HPP

#include <functional>
#include <optional>
#include <string>

#include "cached/watch.hpp"
#include "run/piece.hpp"
#include "run/runner.hpp"
#include "store/cache.hpp"

namespace morvalen::synth {

struct CacheSettings {
  std::string folder;  // as given
  std::uint64_t maxSize = store::kDefaultMaxSize;
  std::string salt;
  std::string pluginPath;
  std::optional<std::string> flowPath;  // the flow library the plug-in loaded, if known
  // Where the process loaded the flow from, asked once the plug-in is loaded in a worker:
  // results of another flow than `flowPath` are not stored under its keys.
  std::function<std::optional<std::string>()> loadedFlow;
  OutputStyle style = OutputStyle::AsWritten;
  bool strict = false;
  // The libraries' digests, when known (a worker is given those the tool made): not read again.
  std::optional<store::Digest> pluginDigest;
  std::optional<store::Digest> flowDigest;
};

// The design names the plug-in gives the plan's instances, as their names give them.
std::vector<std::string> designNamesOf(const Plan& plan);

// The files this process's standard output and error are, by device and inode, when they are.
std::vector<std::pair<dev_t, ino_t>> standardStreamFiles();

class CachedSynthesisTask : public InstanceTask {
 public:
  // Opens the cache and hashes the plug-in and the flow: throws std::runtime_error when the
  // cache cannot be used or a library cannot be read.
  CachedSynthesisTask(const InstanceTask& synthesis, CacheSettings settings);

  // As given, with the libraries' digests.
  const CacheSettings& settings() const { return settings_; }
  // The key of the planned instance in hex, when the cache would look it up; in any process.
  std::optional<std::string> keyText(const Plan& plan, const PlannedInstance& planned) const;

  // Where the files of hits are restored from now on (a StagingArea's path), and the design
  // names of every instance of the FILEs (designNamesOf, before a share is taken); the current
  // folder is the one the flow runs in. Before the run.
  // `toolStreams`: the files the tool's standard output and error are (a worker is told the
  // tool's), left out of what a call is seen to change.
  void stageIn(const std::string& area, const std::vector<std::string>& designs,
               const std::vector<std::pair<dev_t, ino_t>>& toolStreams = standardStreamFiles());

  bool succeeded(const InstanceResult& result) const override {
    return synthesis_.succeeded(result);
  }
  InstanceResult run(const Plan& plan, const PlannedInstance& planned) const override;

 private:
  struct Call;
  InstanceResult served(Call& call, const store::Entry& entry) const;
  InstanceResult called(Call& call) const;
  std::string readFiles(const std::vector<std::string>& paths,
                        std::vector<store::File>& files) const;
  std::string storeProblem(const Call& call, const InstanceResult& result) const;
  std::string notStored(const Call& call, const std::string& why) const;

  const InstanceTask& synthesis_;
  CacheSettings settings_;
  mutable store::Cache cache_;  // each worker's own
  store::KeyBuilder runKey_;
  std::string area_;
  std::string work_;
  DesignNames designs_;  // of every instance of the run: whose each file is
  WatchExclusions exclusions_;
  mutable std::optional<FolderIndex> index_;
  mutable std::string callFolder_;                  // the worker's, once made
  mutable std::optional<std::string> flowProblem_;  // once the plug-in is loaded here
};

}  // namespace morvalen::synth

#endif
