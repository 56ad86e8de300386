// SPDX-License-Identifier: Apache-2.0
#include "write_atomically.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "common/utf8.hpp"

namespace morvalen::flow {
namespace {

// Creates a file under a temporary name in an open folder, fills it and renames it to its final
// name. writeAtomically asks for names until an exclusive create succeeds, then has writeAll send
// the bytes, going on after partial or interrupted writes. The first step that fails sets the
// failure text, which skips the rename and leads to the unlink.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

std::string uniqueTemporaryName() {
  // Atomic, so concurrent threads draw different numbers; the process id keeps processes apart.
  // Process 42 starts with ".morvalen-42-1.tmp".
  static std::atomic<unsigned long> counter{0};
  return ".morvalen-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp";
}

std::string quoted(std::string_view text) {
  std::string shown = "\"";
  (shown += printable(text)) += '"';
  return shown;
}

std::string writeAtomically(int folder, const std::string& shownFolder, const std::string& name,
                            std::string_view bytes, const TemporaryNames& temporaryNames) {
  std::string temporary;
  int created = -1;
  // Only a taken name (EEXIST) leads to another try, at most 100 in all; other errors end the loop
  // at once.
  for (int attempt = 0; created < 0 && attempt < 100; ++attempt) {
    temporary = temporaryNames();
    // 0666 less the umask, as for any new file.
    created = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                       0666);
    if (created < 0 && errno != EEXIST) break;
  }
  const std::string shownFile = shownFolder + "/" + name;
  if (created < 0) return "cannot create a file in " + quoted(shownFolder) + ": " + std::strerror(errno);
  FileDescriptor file(created);
  std::string failure;
  if (!writeAll(file.get(), bytes))
    failure = "cannot write " + quoted(shownFile) + ": " + std::strerror(errno);
  // Closed before the rename because close can still report a write error; an earlier reason is
  // kept.
  if (!file.close() && failure.empty())
    failure = "cannot write " + quoted(shownFile) + ": " + std::strerror(errno);
  if (failure.empty() && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
    failure = "cannot create " + quoted(shownFile) + ": " + std::strerror(errno);
  if (!failure.empty()) ::unlinkat(folder, temporary.c_str(), 0);
  return failure;
}

}  // namespace morvalen::flow
