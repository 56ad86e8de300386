// SPDX-License-Identifier: Apache-2.0
#include "system/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace morvalen::synth {

// Lists, opens and names folders through open descriptors, so that each lookup starts from a
// folder already held and not from a path resolved anew. A listing passes over entries it cannot
// stat and calls nothing at all when the folder cannot be listed. Opening a nested folder steps
// down one part at a time and reports failure in the returned value, not by throwing.
void forEachEntry(
    int folder,
    const std::function<void(const std::string& name, const struct stat& status)>& take) {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(
      ::fdopendir(::fcntl(folder, F_DUPFD_CLOEXEC, 0)), ::closedir);
  if (!listing) return;
  ::rewinddir(listing.get());  // the duplicate shares the descriptor's offset
  while (const dirent* item = ::readdir(listing.get())) {
    const std::string name = item->d_name;
    struct stat status {};
    if (name != "." && name != ".." &&
        ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
      take(name, status);
  }
}

FolderBelow openFolderBelow(int root, std::string_view path, bool make) {
  FolderBelow below;
  below.folder.reset(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!below.folder) {
    below.problem = std::strerror(errno);
    return below;
  }
  for (size_t start = 0; start < path.size();) {
    // For "a/b" the rounds take 0 to 1 ("a") and 2 to 3 ("b"); start is then 4, past the size of
    // 3, and the loop ends.
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string part(path.substr(start, end - start));
    const int at = below.folder.get();
    // EEXIST is no failure here: the openat below decides whether what exists is a folder.
    if (make && ::mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) {
      below.problem = std::strerror(errno);
      below.folder.reset();
      return below;
    }
    Descriptor next(::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // Saved first, as the fstatat below may overwrite errno; that call only chooses the wording.
      const int error = errno;
      struct stat status {};
      const bool link =
          ::fstatat(at, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
      if (error == ENOTDIR || error == ELOOP)
        below.problem =
            std::string(path.substr(0, end)) + (link ? " is a symbolic link" : " is not a folder");
      else
        below.problem = std::strerror(error);
      below.folder.reset();
      return below;
    }
    below.folder = std::move(next);
    start = end + 1;
  }
  return below;
}

std::pair<std::string_view, std::string_view> splitLast(std::string_view path) {
  // "a/b/c" gives "a/b" and "c". Both views point into the caller's text, which must outlive them.
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

unsigned currentUmask() {
  // The mask is octal: of "Umask:\t0022" stoul skips the tab and reads 0022, which is 18.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Umask:"))
      return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
  // Without /proc: set and set back, a moment in which another thread's file takes 022.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

}  // namespace morvalen::synth
