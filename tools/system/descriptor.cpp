// SPDX-License-Identifier: Apache-2.0
#include "system/descriptor.hpp"

#include <cerrno>

namespace morvalen::synth {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    // write may take fewer bytes than offered, so the loop goes on with the rest; empty `bytes`
    // succeed without a call.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool readAll(int fd, std::string& bytes, size_t size) {
  // After a failure the string still has this size, whatever part of it was read.
  bytes.resize(size);
  size_t have = 0;
  while (have < size) {
    const ssize_t got = ::read(fd, bytes.data() + have, size - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) {
      errno = EIO;
      return false;
    }
    have += static_cast<size_t>(got);
  }
  return true;
}

bool readAvailable(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // An end (0) gives false; only an fd that is empty for now gives true. A blocking fd would
    // wait in read instead.
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace morvalen::synth
