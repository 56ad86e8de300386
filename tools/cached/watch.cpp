// SPDX-License-Identifier: Apache-2.0
#include "cached/watch.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <tuple>

#include "system/descriptor.hpp"
#include "system/walk.hpp"
#include "text/text.hpp"

namespace morvalen::synth {
namespace {

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

FileState stateOf(const struct stat& status) {
  return FileState{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

// Matched by device and inode, so a file is recognised under whatever name or hard link it is met.
bool excluded(const std::vector<std::pair<dev_t, ino_t>>& files, const struct stat& status) {
  return std::find(files.begin(), files.end(), std::pair(status.st_dev, status.st_ino)) !=
         files.end();
}

// Every regular file below the folder `at`, by its path after `prefix`; links are not followed.
void walk(int at, const std::string& prefix, const WatchExclusions& exclusions,
          std::map<std::string, FileState>& states) {
  forEachEntry(at, [&](const std::string& name, const struct stat& status) {
    // Names are left out only right in the top folder, where `prefix` is still empty; the same
    // name deeper down is walked.
    if (prefix.empty() &&
        (std::find(exclusions.topNames.begin(), exclusions.topNames.end(), name) !=
             exclusions.topNames.end() ||
         std::any_of(exclusions.topPrefixes.begin(), exclusions.topPrefixes.end(),
                     [&name](const std::string& start) { return name.starts_with(start); })))
      return;
    if (S_ISREG(status.st_mode)) {
      if (!excluded(exclusions.files, status)) states.emplace(prefix + name, stateOf(status));
    } else if (S_ISDIR(status.st_mode) && !excluded(exclusions.folders, status)) {
      // Opened relative to its parent and without following links, so a folder swapped for a link
      // after it was listed is skipped.
      const Descriptor below(
          ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (below) walk(below.get(), prefix + name + '/', exclusions, states);
    }
  });
}

// A part of the path starts with '.': where programs keep temporaries and state.
bool hidden(std::string_view path) {
  // For example, ".cache/x" and "rtl/.tmp/y" are hidden, while "rtl/a.v" is not.
  return path.starts_with('.') || path.find("/.") != std::string_view::npos;
}

}  // namespace

// The change time is compared too, so a rewrite that keeps the size and puts the modification time
// back still counts as a change.
bool FileState::operator==(const FileState& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

DesignNames::DesignNames(const std::vector<std::string>& names, std::string prefix,
                         std::string suffix)
    : names_(names.begin(), names.end()), prefix_(std::move(prefix)), suffix_(std::move(suffix)) {
  names_.erase(std::string());
}

// Tries each beginning of each path part that stops before a character other than a letter or
// digit, or at the part's end, and keeps the longest that is a design name. With the names "fir"
// and "fir_8", "rtl/fir_8_tb.v" gives "fir_8": "fir" matches first, then the longer one replaces
// it. "fir8.v" gives no owner, since "fir" is followed by a digit. On equal lengths the earlier
// part wins.
std::string DesignNames::ownerOf(std::string_view path) const {
  std::string_view owner;
  for (size_t start = 0; start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    for (size_t length = 1; length <= part.size(); ++length) {
      if (length < part.size() && std::isalnum(static_cast<unsigned char>(part[length]))) continue;
      const std::string_view name = part.substr(0, length);
      // Besides the listed names, whatever has the prefix and the suffix with at least one
      // character between them counts as a design name; an empty prefix turns this off.
      const bool designName = names_.contains(std::string(name)) ||
                              (!prefix_.empty() && name.size() > prefix_.size() + suffix_.size() &&
                               name.starts_with(prefix_) && name.ends_with(suffix_));
      if (designName && name.size() > owner.size()) owner = name;
    }
    start = end + 1;
  }
  return std::string(owner);
}

namespace {

// IN_DONT_FOLLOW and IN_ONLYDIR make adding a watch fail on a link or a non-folder. IN_EXCL_UNLINK
// stops events for files that are unlinked but still open.
constexpr uint32_t kWatched = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                              IN_MOVED_FROM | IN_MOVED_TO | IN_DONT_FOLLOW | IN_ONLYDIR |
                              IN_EXCL_UNLINK;

bool leftOutAtTop(const WatchExclusions& exclusions, const std::string& name) {
  return std::find(exclusions.topNames.begin(), exclusions.topNames.end(), name) !=
             exclusions.topNames.end() ||
         std::any_of(exclusions.topPrefixes.begin(), exclusions.topPrefixes.end(),
                     [&name](const std::string& start) { return name.starts_with(start); });
}

}  // namespace

FolderIndex::FolderIndex(std::string folder, const DesignNames& designs,
                         const WatchExclusions& exclusions)
    : folder_(std::move(folder)), designs_(designs), exclusions_(exclusions) {
  // Non-blocking, so that update() can drain the queue and stop there instead of waiting for the
  // next event.
  inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // The watches go in before the first walk: a file changed between the two leaves an event, and
  // the next update() looks at it again.
  if (inotify_) {
    const Descriptor top(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top) watchBelow(top.get(), "");
  }
  for (const auto& [path, state] : walkAll()) set(path, state);
}

FolderIndex::~FolderIndex() = default;

std::map<std::string, FileState> FolderIndex::walkAll() const {
  std::map<std::string, FileState> states;
  const Descriptor top(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top) walk(top.get(), "", exclusions_, states);
  return states;
}

// Watches the folder `at` (path `prefix`) and every folder below it the walk would enter; a
// watch that cannot be added (the user's limit) turns inotify off for walks.
void FolderIndex::watchBelow(int at, const std::string& prefix) {
  if (!inotify_) return;
  const std::string path = folder_ + '/' + prefix;
  // Added before the entries are listed, so a folder made in between is met by the listing, by an
  // event or by both. For a folder already watched, inotify gives back the same number, so after a
  // rename the assignment below replaces its old path.
  const int watch = ::inotify_add_watch(inotify_.get(), path.c_str(), kWatched);
  if (watch < 0) {
    inotify_.reset();
    watched_.clear();
    return;
  }
  watched_[watch] = prefix;
  forEachEntry(at, [&](const std::string& name, const struct stat& status) {
    if ((prefix.empty() && leftOutAtTop(exclusions_, name)) || !S_ISDIR(status.st_mode) ||
        excluded(exclusions_.folders, status))
      return;
    const Descriptor below(
        ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (below) watchBelow(below.get(), prefix + name + '/');
  });
}

// Changes both maps together; namedFor() relies on `byDesign_` holding just the paths present in
// `states_`.
void FolderIndex::set(const std::string& path, const std::optional<FileState>& state) {
  const std::string owner = designs_.ownerOf(path);
  if (state) {
    states_[path] = *state;
    if (!owner.empty()) byDesign_[owner].insert(path);
  } else {
    states_.erase(path);
    if (!owner.empty()) byDesign_[owner].erase(path);
  }
}

// The reference leads into the index, and set() changes what it refers to, so it must not be
// iterated across an update().
const std::set<std::string>& FolderIndex::namedFor(const std::string& design) const {
  static const std::set<std::string> none;
  const auto found = byDesign_.find(design);
  return found == byDesign_.end() ? none : found->second;
}

// Brings the index up to date and answers what differs from the last time. Events only name the
// paths to look at; the states come from the disk afterwards, so many writes to one file make one
// change. Without inotify, or once the queue has overflowed, the whole folder is walked and
// compared instead. `lost` is set only by an overflow.
std::vector<FolderIndex::Change> FolderIndex::update(bool& lost) {
  lost = false;
  std::set<std::string> touched;
  bool again = !inotify_;  // without inotify, every path is compared
  while (inotify_ && !again) {
    // Aligned because the events are read in place through a cast pointer; one read can return
    // many of them, each of its own length.
    alignas(inotify_event) char buffer[64 * 1024];
    const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Advanced before the `continue`s below, so that a skipped event is not met again. `len`
      // counts the name with its padding.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        again = lost = true;
        break;
      }
      const auto folder = watched_.find(event->wd);
      if (folder == watched_.end()) continue;
      // The kernel's last word on a watch that is gone, as when its folder was removed; its number
      // must no longer lead to a path.
      if ((event->mask & IN_IGNORED) != 0) {
        watched_.erase(folder);
        continue;
      }
      // An event without a name concerns the watched folder itself, not an entry in it.
      if (event->len == 0) continue;
      const std::string name = event->name;
      if (folder->second.empty() && leftOutAtTop(exclusions_, name)) continue;
      const std::string path = folder->second + name;
      if ((event->mask & IN_ISDIR) == 0) {
        touched.insert(path);
        continue;
      }
      // A folder made or moved in: watched, and what it already holds is looked at; one
      // removed or moved out: what the index held below it.
      if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        const Descriptor below(::open((folder_ + '/' + path).c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (below) {
          // Watched first, walked second: a file made before the watch is found by the walk, and a
          // later one raises an event. `touched` is a set, so one seen both ways counts once.
          watchBelow(below.get(), path + '/');
          std::map<std::string, FileState> inside;
          walk(below.get(), path + '/', exclusions_, inside);
          for (const auto& item : inside) touched.insert(item.first);
        }
      }
      // The map is sorted, so the paths below a folder lie together from here on. The slash keeps
      // "a/bc" out when the folder is "a/b".
      for (auto item = states_.lower_bound(path + '/');
           item != states_.end() && item->first.starts_with(path + '/'); ++item)
        touched.insert(item->first);
    }
  }
  std::vector<Change> changes;
  if (again) {
    const std::map<std::string, FileState> now = walkAll();
    // Both sides are gathered: a removed file is only in the index, a new one only in the walk.
    for (const auto& item : states_) touched.insert(item.first);
    for (const auto& item : now) touched.insert(item.first);
    for (const std::string& path : touched) {
      const auto was = states_.find(path);
      const auto is = now.find(path);
      changes.push_back({path, was == states_.end() ? std::nullopt : std::optional(was->second),
                         is == now.end() ? std::nullopt : std::optional(is->second)});
    }
  } else {
    for (const std::string& path : touched) {
      struct stat status {};
      std::optional<FileState> is;
      // Anything but a regular file counts as absent, so a file replaced by a folder or a link is
      // reported as removed.
      if (::fstatat(AT_FDCWD, (folder_ + '/' + path).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(status.st_mode) && !excluded(exclusions_.files, status))
        is = stateOf(status);
      const auto was = states_.find(path);
      changes.push_back(
          {path, was == states_.end() ? std::nullopt : std::optional(was->second), is});
    }
  }
  // A walk tells a change by the state; an event tells it was written, even within the clock's
  // tick of the last write (same size, same times).
  std::erase_if(changes, [again](const Change& change) {
    // A file made and removed between two updates has neither state and is dropped.
    return !change.was && !change.is
               ? true
               : again && change.was && change.is && *change.was == *change.is;
  });
  // Done after the comparison, since it overwrites the states that `was` is copied from.
  for (const Change& change : changes) set(change.path, change.is);
  return changes;
}

// Takes the state before the call, so it must be built before the flow runs, and after() asked
// once it has ended. beside() reads `folder_` and `exclusions_`, which therefore have to be
// declared ahead of `besideBefore_`.
CallWatch::CallWatch(FolderIndex& index, std::string design)
    : index_(index),
      folder_(index.folder()),
      designs_(index.designs()),
      design_(std::move(design)),
      exclusions_(index.exclusions()),
      besideBefore_(beside()),
      streamsBefore_(streamsNow()) {
  bool lost = false;
  index_.update(lost);  // what changed before the call is no call's of this one
  // The digests are taken now because the old contents may be gone after the call; after() needs
  // them to tell a file added to from one written anew. A file that cannot be read gets no digest.
  for (const std::string& path : index_.namedFor(design_)) {
    const Descriptor file(
        ::open((folder_ + '/' + path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (file && ::fstat(file.get(), &status) == 0)
      if (const auto digest =
              store::hashPrefix(file.get(), static_cast<std::uint64_t>(status.st_size)))
        ownBefore_[path] = *digest;
  }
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
    // A folder without such a list adds nothing: the stream does not open and the loop ends at
    // once.
    std::ifstream listed(entry.path() / listName);
    for (std::string line; std::getline(listed, line);) lines.push_back(line);
  }
  return lines;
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
  const auto list = [](int at,
                       const std::function<void(const std::string&, const struct stat&)>& take) {
    forEachEntry(at, [&](const std::string& name, const struct stat& status) {
      if (!name.starts_with('.')) take(name, status);
    });
  };
  list(folder.get(), [&](const std::string& name, const struct stat& status) {
    if (!S_ISDIR(status.st_mode) || (status.st_dev == own.st_dev && status.st_ino == own.st_ino) ||
        excluded(exclusions_.folders, status))
      return;
    // The modification time is kept, as it moves when an entry is made, removed or renamed in the
    // folder. The size is cleared along with the change time, and the slash in the key sets a
    // folder apart from the files in it.
    FileState state = stateOf(status);
    state.changed = {};  // a folder's own mode or owner is no file the call wrote
    state.size = 0;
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

// Sorts the changes since the constructor into files a hit can give back and a problem that keeps
// the result from being stored. The owner decides: a file of another design is passed over, a
// hidden one without an owner too, any other without an owner is a problem, and one of this design
// is listed unless it was removed or added to.
CallWatch::Effects CallWatch::after() const {
  Effects effects;
  bool lost = false;
  const std::vector<FolderIndex::Change> changes = index_.update(lost);
  // Streams known at either end of the call are left out, so a list that changed meanwhile still
  // counts with its earlier entries.
  std::set<std::string> left = streamsNow();
  left.insert(streamsBefore_.begin(), streamsBefore_.end());
  const auto problem = [&effects](std::string text) {
    // Only the first problem is kept; the loop goes on, so `files` may be filled even when there
    // is one.
    if (effects.problem.empty()) effects.problem = std::move(text);
  };
  if (lost) problem("the folder changed too much during the call to follow");
  for (const FolderIndex::Change& change : changes) {
    const std::string& path = change.path;
    if (left.contains(path)) continue;
    const bool existed = change.was.has_value();
    const bool exists = change.is.has_value();
    const std::string owner = designs_.ownerOf(path);
    const std::string shown = printable(path);
    if (!owner.empty() && owner != design_) continue;  // another call's
    if (owner.empty() && hidden(path)) continue;       // a temporary, of this call or another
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
    if (existed && change.was->inode == change.is->inode && change.was->size > 0 &&
        change.is->size > change.was->size) {
      // Growing in place is not yet an append, as a file may be rewritten longer. If it went from
      // 100 to 150 bytes, its first 100 are hashed now: the same digest as before the call means
      // an append, another one means new contents, and the file is listed. Where either digest is
      // lacking, it is taken for an append.
      const auto old = ownBefore_.find(path);
      const Descriptor file(
          ::open((folder_ + '/' + path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      const std::optional<store::Digest> prefix =
          file ? store::hashPrefix(file.get(), static_cast<std::uint64_t>(change.was->size))
               : std::nullopt;
      if (old == ownBefore_.end() || !prefix || *prefix == old->second) {
        problem("the call appended to " + shown + ", which was there before it");
        continue;
      }
    }
    effects.files.push_back(path);
  }
  const States besideNow = beside();
  // No owner is looked up here: a change beside the folder is a problem whichever design it is
  // named for, and nothing of it is listed in `files`.
  for (const auto& [name, state] : besideNow) {
    const auto was = besideBefore_.find(name);
    if (was == besideBefore_.end() || !(was->second == state))
      problem("../" + printable(name) + ", beside the folder it ran in, " +
              (was == besideBefore_.end() ? "was made" : "changed") + " during the call");
  }
  return effects;
}

}  // namespace morvalen::synth
