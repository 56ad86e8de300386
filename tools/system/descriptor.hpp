// SPDX-License-Identifier: Apache-2.0
// An open file descriptor, closed with its owner, and the loops that read and write it whole:
// the few POSIX calls the rooms share.
#ifndef MORVALEN_TOOLS_SYSTEM_DESCRIPTOR_HPP
#define MORVALEN_TOOLS_SYSTEM_DESCRIPTOR_HPP

#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace morvalen::synth {

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() { return std::exchange(fd_, -1); }
  // Closes now; false, with errno set, when close reports an error (NFS reports late writes
  // so). Linux frees the descriptor even then, so it is never retried.
  bool close() { return ::close(release()) == 0; }

 private:
  int fd_ = -1;
};

// Writes every byte (retrying after a signal); false with errno set on failure.
bool writeAll(int fd, std::string_view bytes);
// Reads exactly `size` bytes into `bytes`; false with errno set on an error or an early end (EIO).
bool readAll(int fd, std::string& bytes, size_t size);
// Appends what a non-blocking `fd` holds now; false once it has ended (or failed).
bool readAvailable(int fd, std::string& into);

}  // namespace morvalen::synth

#endif
