// SPDX-License-Identifier: Apache-2.0
// Restoring an entry's files: each path walked part by part from the folder with openat and
// O_NOFOLLOW (system/walk.hpp), so that no symbolic link below it can lead out.
#include <cerrno>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/cache.hpp"
#include "common/utf8.hpp"
#include "store/entry_format.hpp"
#include "store/posix.hpp"
#include "system/atomic_file.hpp"
#include "system/walk.hpp"

namespace morvalen::synth::store {
namespace {

// Writes `file` into the folder `root`, its mode less `umask`; answers why not, or "".
std::string restoreFile(int root, const File& file, unsigned umask) {
  const auto [folderPart, name] = splitLast(file.path);
  const FolderBelow below = openFolderBelow(root, folderPart, true);
  if (!below.folder) return below.problem;
  AtomicFile out(below.folder.get(), std::string(name), temporaryName(), 0600);
  // The mode the flow gave it, less this run's umask, as the flow's own file would have.
  if (out.error() != 0) return errorText(out.error());
  if (!writeAll(out.fd(), file.bytes) || ::fchmod(out.fd(), file.mode & 0777 & ~umask) != 0)
    return errorText(errno);
  if (const int error = out.commit(false); error != 0) return errorText(error);
  return {};
}

}  // namespace

void restore(const Entry& entry, const std::string& folder) {
  const auto fail = [&folder](std::string_view path, const std::string& why) {
    return std::runtime_error("cannot restore " + printable(path) + " in " + printable(folder) +
                              ": " + printable(why));
  };
  if (const auto problem = filesProblem(entry.files)) throw fail(problem->path, problem->why);
  if (entry.files.empty()) return;
  const Descriptor root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) throw fail(entry.files.front().path, errorText(errno));
  const unsigned umask = currentUmask();
  for (const File& file : entry.files)
    if (const std::string why = restoreFile(root.get(), file, umask); !why.empty())
      throw fail(file.path, why);
}

}  // namespace morvalen::synth::store
