// SPDX-License-Identifier: Apache-2.0
#include "workers/descriptor.hpp"

#include <cerrno>

namespace morvalen::synth {

// Both loops carry on after a signal interrupts a call; a short write only trims the front of the
// view, so the next pass sends the rest.
bool writeWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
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
    // Drained but still open gives true; end of file, where got is 0, gives false, and bytes
    // appended earlier stay.
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace morvalen::synth
