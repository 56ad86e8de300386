// SPDX-License-Identifier: Apache-2.0
// What a flow call did to the folder it ran in, seen by comparing the folder before and after
// the call, since the flow runs in the very folder a run without the cache gives it. A hit can
// give back new files only: a call is kept when every file it changed below the folder is named
// for its design and new or rewritten whole, and nothing changed beside the folder.
//
// Several calls (of this run's workers, of other runs) may write in the folder at once: a file
// is taken to be a call's by its name. A path is named for the longest design name that one of
// its parts is, or starts with followed by a character that is not a letter or a digit
// ("morvalen_a_graph.json", "morvalen_a_graph/netlist.v"): one of the run's, or any other of the
// form the plug-in gives design names (another run's). Files named for another design are
// another call's and left alone, and so are files named for no design
// with a part starting with '.', taken as temporaries (an atomic write's, of any call); any other
// change during the call (a file named for no design, made, changed or removed) may be the
// call's, and it is not kept.
#ifndef MORVALEN_TOOLS_CACHED_WATCH_HPP
#define MORVALEN_TOOLS_CACHED_WATCH_HPP

#include <sys/stat.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/cache.hpp"
#include "system/descriptor.hpp"

namespace morvalen::synth {

class DesignNames {
 public:
  DesignNames() = default;
  // The run's design names, and the form of every design name (for those of other runs in the
  // folder): `prefix`, some text, `suffix`.
  DesignNames(const std::vector<std::string>& names, std::string prefix, std::string suffix);
  // The design name `path` is named for: one of the run's, another of that form, or "".
  std::string ownerOf(std::string_view path) const;

 private:
  std::unordered_set<std::string> names_;
  std::string prefix_, suffix_;
};

struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};
  bool operator==(const FileState& other) const;
};

// The folders a watch leaves out wherever it meets them (the cache's own, say), by device and
// inode; and the names it leaves out at the top of the folder (the tool's own files).
struct WatchExclusions {
  std::vector<std::pair<dev_t, ino_t>> folders;
  std::vector<std::pair<dev_t, ino_t>> files;
  std::vector<std::string> topNames;
  std::vector<std::string> topPrefixes;
  // Leave out the files other runs of the tool in the folder named as their standard output and
  // error (a job scheduler's output files, say), as their staging folders list them.
  bool otherRuns = false;
};

// The name of the file in a staging folder that lists the run's standard output and error.
inline constexpr std::string_view kStreamsName = "streams";

// The regular files below a folder, kept up to date by inotify (so that each call costs what
// changed, not what the folder holds), or by a walk of the whole folder where inotify cannot
// watch it. Changes made by other machines (NFS) are not seen: they are no call's of this one.
class FolderIndex {
 public:
  FolderIndex(std::string folder, const DesignNames& designs, const WatchExclusions& exclusions);
  ~FolderIndex();
  FolderIndex(const FolderIndex&) = delete;
  FolderIndex& operator=(const FolderIndex&) = delete;

  struct Change {
    std::string path;
    std::optional<FileState> was, is;
  };
  // Brings the index up to date and answers what changed since the last time, in the order of
  // the paths; `lost` when changes may have been missed (too many at once).
  std::vector<Change> update(bool& lost);
  const std::set<std::string>& namedFor(const std::string& design) const;
  const std::string& folder() const { return folder_; }
  const DesignNames& designs() const { return designs_; }
  const WatchExclusions& exclusions() const { return exclusions_; }

 private:
  std::map<std::string, FileState> walkAll() const;
  void watchBelow(int at, const std::string& prefix);
  void set(const std::string& path, const std::optional<FileState>& state);

  std::string folder_;
  const DesignNames& designs_;
  const WatchExclusions& exclusions_;
  std::map<std::string, FileState> states_;
  std::unordered_map<std::string, std::set<std::string>> byDesign_;
  Descriptor inotify_;                          // none: walks instead
  std::unordered_map<int, std::string> watched_;  // watch descriptor: its folder's path and '/'
};

class CallWatch {
 public:
  // The folder of `index` before a call for `design`.
  CallWatch(FolderIndex& index, std::string design);

  struct Effects {
    std::vector<std::string> files;  // new or rewritten, named for the design: the entry's
    std::string problem;             // why the call cannot be kept, or ""
  };
  // After the call.
  Effects after() const;

 private:
  using States = std::map<std::string, FileState>;
  States beside() const;
  // The lines of the file `name` of every staging folder in the folder now.
  std::vector<std::string> listedByRuns(std::string_view name) const;
  std::set<std::string> streamsNow() const {
    const std::vector<std::string> lines = listedByRuns(kStreamsName);
    return {lines.begin(), lines.end()};
  }

  FolderIndex& index_;
  std::string folder_;
  const DesignNames& designs_;
  std::string design_;
  const WatchExclusions& exclusions_;
  States besideBefore_;
  std::set<std::string> streamsBefore_;
  std::map<std::string, store::Digest> ownBefore_;  // the bytes of the design's files before
};

}  // namespace morvalen::synth

#endif
