// SPDX-License-Identifier: Apache-2.0
// Where the flow runs when results are cached: each call in an empty folder of its own, below
// the folder the run works in (so on the same file system), so that every file it writes is
// seen, and its files are moved into place only when it succeeded.
//
//   .morvalen-staging-HOST-PID/          the run's, made by the tool, removed at its end
//   .morvalen-staging-HOST-PID/WORKER/   a worker's, emptied before and after each call
//
// A run killed before its end leaves its folder; the next run on the same host removes those of
// runs whose process is gone.
#ifndef MORVALEN_TOOLS_CACHING_STAGING_HPP
#define MORVALEN_TOOLS_CACHING_STAGING_HPP

#include <string>
#include <vector>

#include "cache/cache.hpp"

namespace morvalen::synth {

inline constexpr std::string_view kStagingPrefix = ".morvalen-staging-";

// The run's staging folder in the current folder.
class StagingArea {
 public:
  StagingArea();  // throws std::runtime_error
  ~StagingArea();
  StagingArea(const StagingArea&) = delete;
  StagingArea& operator=(const StagingArea&) = delete;
  const std::string& path() const { return path_; }  // absolute

 private:
  std::string path_;
};

// A worker's call folder, `area`/PID, made empty; answers why it cannot be, or "".
std::string emptyCallFolder(const std::string& area, std::string& folder);

// Moves each of `files` (by its path) from below the folder `from` to the same path below `to`,
// by a rename: whenever the run is killed, a file is in one place or the other, whole. Folders
// are made as needed; a symbolic link or a file where a folder belongs is refused, as
// cache::restore refuses it. Throws std::runtime_error "cannot move PATH into FOLDER: why";
// files already moved stay.
void placeFiles(const std::vector<cache::File>& files, const std::string& from,
                const std::string& to);

// Every regular file below `folder`, by its path relative to it, in the order of their paths;
// links and other kinds of file are left out. Throws std::runtime_error when one cannot be read.
std::vector<cache::File> filesBelow(const std::string& folder);

// Removes what is below `folder`, leaving it empty; nothing when it cannot.
void emptyFolder(const std::string& folder);

// While alive, the current folder is `folder`; then `back` again. Throws std::runtime_error
// when the change cannot be made.
class InFolder {
 public:
  InFolder(const std::string& folder, std::string back);
  ~InFolder();
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::string back_;
};

}  // namespace morvalen::synth

#endif
