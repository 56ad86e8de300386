// SPDX-License-Identifier: Apache-2.0
// Restoring an entry's files: each path walked part by part from the folder with openat and
// O_NOFOLLOW, so that no symbolic link below it, made before or during the walk, can lead out.
#include <cerrno>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cache/cache.hpp"
#include "common/utf8.hpp"
#include "cache/entry_format.hpp"
#include "cache/posix.hpp"

namespace morvalen::synth::cache {
namespace {

// Writes `file` into the folder `root`; answers why not, or "".
std::string restoreFile(int root, const File& file) {
  Descriptor level;
  int at = root;
  size_t start = 0;
  for (size_t end; (end = file.path.find('/', start)) != std::string::npos; start = end + 1) {
    const std::string part = file.path.substr(start, end - start);
    if (::mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) return errorText(errno);
    Descriptor next(::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      if (errno != ENOTDIR && errno != ELOOP) return errorText(errno);
      struct stat status {};
      const bool link =
          ::fstatat(at, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
      return printable(file.path.substr(0, end)) + (link ? " is a symbolic link" : " is not a folder");
    }
    level = std::move(next);
    at = level.get();
  }
  const std::string name = file.path.substr(start);
  const std::string temporary = temporaryName();
  Descriptor out(::openat(at, temporary.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return errorText(errno);
  // The mode exactly, whatever the umask: the run left it so.
  if (!writeAll(out.get(), file.bytes) || ::fchmod(out.get(), file.mode & 0777) != 0 ||
      !out.close() || ::renameat(at, temporary.c_str(), at, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(at, temporary.c_str(), 0);
    return errorText(error);
  }
  return {};
}

}  // namespace

void restore(const Entry& entry, const std::string& folder) {
  const auto fail = [&folder](std::string_view path, const std::string& why) {
    return std::runtime_error("cannot restore " + printable(path) + " in " + printable(folder) +
                              ": " + why);
  };
  if (const auto problem = filesProblem(entry.files)) throw fail(problem->path, problem->why);
  if (entry.files.empty()) return;
  const Descriptor root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) throw fail(entry.files.front().path, errorText(errno));
  for (const File& file : entry.files)
    if (const std::string why = restoreFile(root.get(), file); !why.empty()) throw fail(file.path, why);
}

}  // namespace morvalen::synth::cache
