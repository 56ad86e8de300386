// SPDX-License-Identifier: Apache-2.0
// Where a hit's files are restored before they are moved into place: each worker has a folder
// of its own below the folder the run works in (so on the same file system), and a file reaches
// its place only by a rename, so that a run killed at any point leaves no part of one there.
//
//   .morvalen-staging-HOST-XXXXXX/          the run's, made by the tool, removed at its end
//   .morvalen-staging-HOST-XXXXXX/.lock     locked (flock) by the tool for the run's life
//   .morvalen-staging-HOST-XXXXXX/WORKER/   a worker's, emptied before and after each hit
//
// A run killed before its end leaves its folder; a later run removes those whose lock it can
// take. A lock holds across PID namespaces and containers sharing the folder, where a process
// number does not.
#ifndef MORVALEN_TOOLS_CACHED_STAGING_HPP
#define MORVALEN_TOOLS_CACHED_STAGING_HPP

#include <string>
#include <vector>

#include "store/cache.hpp"
#include "system/descriptor.hpp"

namespace morvalen::synth {

inline constexpr std::string_view kStagingPrefix = ".morvalen-staging-";

// The run's staging folder in `folder` (the flow's), locked while it lives. `ownFiles` are the
// files the run itself writes while the flow runs (its --log), which no call is to be taken for.
class StagingArea {
 public:
  explicit StagingArea(const std::string& folder = ".",
                       const std::vector<std::string>& ownFiles = {});  // throws std::runtime_error
  ~StagingArea();
  StagingArea(const StagingArea&) = delete;
  StagingArea& operator=(const StagingArea&) = delete;
  const std::string& path() const { return path_; }  // absolute

 private:
  std::string path_;
  Descriptor lock_;
};

// A worker's call folder, `area`/PID, made empty; answers why it cannot be, or "".
std::string emptyCallFolder(const std::string& area, std::string& folder);

// Moves each of `files` (by its path) from below the folder `from` to the same path below `to`,
// by a rename: whenever the run is killed, a file is in one place or the other, whole. Folders
// are made as needed; a symbolic link or a file where a folder belongs is refused, as
// store::restore refuses it. Throws std::runtime_error "cannot move PATH into FOLDER: why";
// files already moved stay.
void placeFiles(const std::vector<store::File>& files, const std::string& from,
                const std::string& to);

// Removes what is below `folder`, leaving it empty; nothing when it cannot.
void emptyFolder(const std::string& folder);

}  // namespace morvalen::synth

#endif
