// SPDX-License-Identifier: Apache-2.0
#include "caching/watch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <tuple>

#include "system/descriptor.hpp"
#include "text/text.hpp"

namespace morvalen::synth {
namespace {

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

FileState stateOf(const struct stat& status) {
  return FileState{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

// Matches by device and inode together, so an excluded file or folder is recognised whatever path
// led to it; an inode number alone is unique only within one file system.
bool excluded(const std::vector<std::pair<dev_t, ino_t>>& files, const struct stat& status) {
  return std::find(files.begin(), files.end(), std::pair(status.st_dev, status.st_ino)) !=
         files.end();
}

// Every regular file below the folder `at`, by its path after `prefix`; links are not followed.
void walk(int at, const std::string& prefix, const WatchExclusions& exclusions,
          std::map<std::string, FileState>& states) {
  // closedir also closes the descriptor the stream was opened on, so the stream gets a duplicate
  // and `at` stays open for the fstatat and openat calls below. The two share one read position:
  // list a descriptor once per open.
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::fdopendir(::fcntl(at, F_DUPFD_CLOEXEC, 0)),
                                                   ::closedir);
  if (!folder) return;
  while (const dirent* item = ::readdir(folder.get())) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    // `prefix` is empty only at the top of the walk, so a file with one of these names deeper down
    // is still recorded.
    if (prefix.empty() &&
        (std::find(exclusions.topNames.begin(), exclusions.topNames.end(), name) !=
             exclusions.topNames.end() ||
         std::any_of(exclusions.topPrefixes.begin(), exclusions.topPrefixes.end(),
                     [&name](const std::string& start) { return name.starts_with(start); })))
      continue;
    struct stat status {};
    // An entry removed since readdir is skipped. A symbolic link is described as itself, neither
    // regular file nor folder, so it falls through both branches below.
    if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(status.st_mode)) {
      if (!excluded(exclusions.files, status)) states.emplace(prefix + name, stateOf(status));
    } else if (S_ISDIR(status.st_mode) && !excluded(exclusions.folders, status)) {
      // O_NOFOLLOW makes the open fail if the folder was swapped for a link after the fstatat, so
      // the walk stays below its starting folder.
      const Descriptor below(
          ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (below) walk(below.get(), prefix + name + '/', exclusions, states);
    }
  }
}

// A part of the path starts with '.': where programs keep temporaries and state.
bool hidden(std::string_view path) {
  return path.starts_with('.') || path.find("/.") != std::string_view::npos;
}

// Hashes only as many bytes as `state` recorded, so that after() can compare the same length of
// the file later. No digest when the file cannot be opened.
std::optional<cache::Digest> hashOf(const std::string& path, const FileState& state) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return std::nullopt;
  return cache::hashPrefix(file.get(), static_cast<std::uint64_t>(state.size));
}

}  // namespace

// The inode tells a file replaced by a rename from the old one, and the change time shows a
// rewrite that kept the size and set the modification time back.
bool FileState::operator==(const FileState& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

DesignNames::DesignNames(const std::vector<std::string>& names, std::string prefix,
                         std::string suffix)
    : names_(names.begin(), names.end()), prefix_(std::move(prefix)), suffix_(std::move(suffix)) {
  names_.erase(std::string());
}

// Within each part, every start that ends the part or stands before a character other than a
// letter or digit is a candidate. With the names "morvalen_a" and "morvalen_a_graph", the path
// "morvalen_a_graph.json" matches at length 10 (before '_') and at 16 (before '.'), and the longer
// wins; in "morvalen_a_graph2.json" the '2' rules out length 16, leaving "morvalen_a".
std::string DesignNames::ownerOf(std::string_view path) const {
  std::string_view owner;
  for (size_t start = 0; start <= path.size();) {
    // The last part has no '/' after it: find gives npos, min cuts that to the path's size, and
    // the next start lies past the end, which stops the loop.
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    for (size_t length = 1; length <= part.size(); ++length) {
      if (length < part.size() && std::isalnum(static_cast<unsigned char>(part[length]))) continue;
      const std::string_view name = part.substr(0, length);
      // The size test asks for at least one character between prefix and suffix, so the two cannot
      // overlap in a short name. An empty prefix turns the form off, leaving only the run's own
      // names.
      const bool designName =
          names_.contains(std::string(name)) ||
          (!prefix_.empty() && name.size() > prefix_.size() + suffix_.size() &&
           name.starts_with(prefix_) && name.ends_with(suffix_));
      if (designName && name.size() > owner.size()) owner = name;
    }
    start = end + 1;
  }
  return std::string(owner);
}

// Construct this before the call starts: the snapshots are taken in the initialisers. They read
// folder_ and exclusions_, so those members must stay declared ahead of the snapshot members.
CallWatch::CallWatch(std::string folder, const DesignNames& designs, std::string design,
                     const WatchExclusions& exclusions)
    : folder_(std::move(folder)),
      designs_(designs),
      design_(std::move(design)),
      exclusions_(exclusions),
      before_(below()),
      besideBefore_(beside()),
      streamsBefore_(streamsNow()) {
  // Size and times cannot tell an append from a rewrite, so the design's own files are hashed now,
  // while their old bytes still exist. A file that cannot be read gets no digest, which after()
  // counts against keeping the call.
  for (const auto& [path, state] : before_)
    if (designs_.ownerOf(path) == design_)
      if (const auto digest = hashOf(folder_ + '/' + path, state)) ownBefore_[path] = *digest;
}

std::vector<std::string> CallWatch::listedByRuns(std::string_view listName) const {
  std::vector<std::string> lines;
  if (!exclusions_.otherRuns) return lines;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
    const std::string name = entry.path().filename().string();
    if (!std::any_of(exclusions_.topPrefixes.begin(), exclusions_.topPrefixes.end(),
                     [&name](const std::string& start) { return name.starts_with(start); }))
      continue;
    // A folder without such a list gives a stream whose first getline fails, so it adds no lines.
    std::ifstream listed(entry.path() / listName);
    for (std::string line; std::getline(listed, line);) lines.push_back(line);
  }
  return lines;
}

CallWatch::States CallWatch::below() const {
  States states;
  const Descriptor folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) walk(folder.get(), "", exclusions_, states);
  return states;
}

// The folders beside the one the flow runs in (not hidden ones, where programs keep their
// state), and the files right in them: a call that writes "../ip_repo/NAME" makes the folder,
// adds to it or changes a file in it.
CallWatch::States CallWatch::beside() const {
  States states;
  struct stat own {};
  if (::stat(folder_.c_str(), &own) != 0) return states;
  const std::string above = folder_ + "/..";
  const Descriptor folder(::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return states;
  // Lists one level only and skips names starting with '.', which covers "." and ".." too.
  const auto list = [](int at, const std::function<void(const std::string&, const struct stat&)>& take) {
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(::fcntl(at, F_DUPFD_CLOEXEC, 0)),
                                                      ::closedir);
    if (!listing) return;
    while (const dirent* item = ::readdir(listing.get())) {
      const std::string name = item->d_name;
      struct stat status {};
      if (!name.starts_with('.') && ::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        take(name, status);
    }
  };
  list(folder.get(), [&](const std::string& name, const struct stat& status) {
    if (!S_ISDIR(status.st_mode) || (status.st_dev == own.st_dev && status.st_ino == own.st_ino) ||
        excluded(exclusions_.folders, status))
      return;
    FileState state = stateOf(status);
    state.changed = {};  // a folder's own mode or owner is no file the call wrote
    // The modification time left in place is what shows an entry added to or removed from the
    // folder.
    state.size = 0;
    // The trailing '/' keeps the folder's own key apart from those of the files in it.
    states.emplace(name + '/', state);
    const Descriptor below(
        ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (below)
      list(below.get(), [&](const std::string& file, const struct stat& inside) {
        if (S_ISREG(inside.st_mode)) states.emplace(name + '/' + file, stateOf(inside));
      });
  });
  return states;
}

// Compares the folder now with the constructor's snapshots, so ask it once the call has ended.
// `files` may be filled even when `problem` is set: look at `problem` first.
CallWatch::Effects CallWatch::after() const {
  Effects effects;
  const States now = below();
  // A run that started or ended during the call may be listed at only one of the two moments, so
  // both lists count.
  std::set<std::string> left = streamsNow();
  left.insert(streamsBefore_.begin(), streamsBefore_.end());
  // Only the first reason found is kept; the comparison carries on.
  const auto problem = [&effects](std::string text) {
    if (effects.problem.empty()) effects.problem = std::move(text);
  };
  // Every path that is in either, in order.
  std::vector<std::string> paths;
  for (const auto& item : before_) paths.push_back(item.first);
  for (const auto& item : now)
    if (!before_.contains(item.first)) paths.push_back(item.first);
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    if (left.contains(path)) continue;
    const auto was = before_.find(path);
    const auto is = now.find(path);
    const bool existed = was != before_.end();
    const bool exists = is != now.end();
    if (existed && exists && was->second == is->second) continue;
    const std::string owner = designs_.ownerOf(path);
    const std::string shown = printable(path);
    if (!owner.empty() && owner != design_) continue;  // another call's
    // Tested after the owner, so "morvalen_a/.tmp" still counts as a file of the design
    // morvalen_a.
    if (owner.empty() && hidden(path)) continue;  // a temporary, of this call or another
    if (owner.empty()) {
      if (!exists)
        problem(shown + ", which was there before the call, was removed during it");
      else if (existed)
        problem(shown + ", which was there before the call, changed during it");
      else
        problem(shown + ", a file not named for its design " + printable(design_) +
                ", was made during the call");
      continue;
    }
    if (!exists) {
      problem("the call removed " + shown + ", which a hit would leave in place");
      continue;
    }
    // Added to, in place: a hit cannot add to what a folder holds.
    // (An empty file added to is the file written whole.)
    if (existed && was->second.inode == is->second.inode && was->second.size > 0 &&
        is->second.size > was->second.size) {
      const auto old = ownBefore_.find(path);
      const Descriptor file(::open((folder_ + '/' + path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      const std::optional<cache::Digest> prefix =
          file ? cache::hashPrefix(file.get(), static_cast<std::uint64_t>(was->second.size))
               : std::nullopt;
      // Say the file had 100 bytes and now has 150 under the same inode: if its first 100 still
      // hash as before, it was appended to; if they differ, it was rewritten and is kept. A
      // missing digest on either side counts as an append.
      if (old == ownBefore_.end() || !prefix || *prefix == old->second) {
        problem("the call appended to " + shown + ", which was there before it");
        continue;
      }
    }
    effects.files.push_back(path);
  }
  const States besideNow = beside();
  // A file removed from a neighbouring folder has no entry here, but shows through that folder's
  // modification time.
  for (const auto& [name, state] : besideNow) {
    const auto was = besideBefore_.find(name);
    if (was == besideBefore_.end() || !(was->second == state))
      problem("../" + printable(name) + ", beside the folder it ran in, " +
              (was == besideBefore_.end() ? "was made" : "changed") + " during the call");
  }
  return effects;
}

}  // namespace morvalen::synth
