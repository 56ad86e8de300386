// SPDX-License-Identifier: Apache-2.0
// How the stand-in flow writes a file: through a temporary file beside it and a rename. Internal
// to libmorvalen.so (its version script keeps it local); the tests link it on its own to choose
// the temporary names.
#ifndef MORVALEN_FLOW_WRITE_ATOMICALLY_HPP
#define MORVALEN_FLOW_WRITE_ATOMICALLY_HPP

#include <functional>
#include <string>
#include <string_view>

#include <unistd.h>

namespace morvalen::flow {

// An open file descriptor, closed with its owner.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }
  int get() const { return fd_; }
  bool close() {
    if (fd_ < 0) return true;
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

 private:
  int fd_;
};

// The next name to try for a temporary file; called again when a name is taken.
using TemporaryNames = std::function<std::string()>;

// A name no other call of this process, nor another process, is using at the same time.
std::string uniqueTemporaryName();

// The text with control characters and bytes that are not UTF-8 written as \xNN, in quotes.
std::string quoted(std::string_view text);

// Writes `bytes` to `name` in the open folder through a temporary file there and a rename, so
// readers see either the old file or the whole new one. A name that is taken (by whatever: a
// file, a link, a folder) is left as it is and the next one is tried. The temporary file never
// outlives a failure. Answers the reason of a failure, or an empty text.
std::string writeAtomically(int folder, const std::string& shownFolder, const std::string& name,
                            std::string_view bytes,
                            const TemporaryNames& temporaryNames = uniqueTemporaryName);

}  // namespace morvalen::flow

#endif
