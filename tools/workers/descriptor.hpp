// SPDX-License-Identifier: Apache-2.0
// An open file descriptor, closed with its owner, and the loops that read and write it whole.
#ifndef MORVALEN_TOOLS_WORKERS_DESCRIPTOR_HPP
#define MORVALEN_TOOLS_WORKERS_DESCRIPTOR_HPP

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

namespace morvalen::synth {

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Writes every byte (retrying after a signal); false with errno set on failure.
bool writeWhole(int fd, std::string_view bytes);

// Appends what a non-blocking `fd` holds now; false once it has ended (or failed).
bool readAvailable(int fd, std::string& into);

}  // namespace morvalen::synth

#endif
