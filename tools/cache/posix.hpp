// SPDX-License-Identifier: Apache-2.0
// The few POSIX calls the cache makes, wrapped: an owned descriptor, whole reads and writes, and
// names for temporary files that no other process or machine sharing the folder can pick.
#ifndef MORVALEN_TOOLS_CACHE_POSIX_HPP
#define MORVALEN_TOOLS_CACHE_POSIX_HPP

#include <optional>
#include <string>
#include <string_view>

namespace morvalen::synth::cache {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  // Closes now; false, with errno set, when close reports an error (NFS reports late writes so).
  bool close();

 private:
  int fd_;
};

// Both retry on EINTR; false with errno set on an error (readAll also on an early end: EIO).
bool writeAll(int fd, std::string_view bytes);
bool readAll(int fd, std::string& bytes, size_t size);

// strerror of `error`.
std::string errorText(int error);

// ".tmp-HOST-PID-COUNTER": unique among processes of all machines sharing a folder, so that
// writers never meet on a temporary; starts with '.' so that no entry's name can be one.
std::string temporaryName();
constexpr std::string_view kTemporaryPrefix = ".tmp-";

}  // namespace morvalen::synth::cache

#endif
