// SPDX-License-Identifier: Apache-2.0
#include "workers/worker_output.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "system/descriptor.hpp"

namespace morvalen::synth::worker_output {

// Treats standard output as a file to measure, read back and add to. Sizes and reads cover only
// what has left the stream buffers, so flush() has to run before end() or read(); append() calls
// it itself, to keep earlier output ahead.
void flush() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

std::optional<std::uint64_t> end() {
  struct stat status {};
  if (::fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

bool read(std::uint64_t from, std::uint64_t to, std::string& into) {
  const size_t start = into.size();
  into.resize(start + static_cast<size_t>(to - from));
  for (size_t have = 0; start + have < into.size();) {
    // Resumes after a short read: of 50 bytes from 100, getting 30 leaves 20 to read at 130.
    const ssize_t got = ::pread(STDOUT_FILENO, into.data() + start + have,
                                into.size() - start - have, static_cast<off_t>(from + have));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ends before `to`; `into` keeps its grown size.
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  return true;
}

bool append(std::string_view bytes) {
  flush();
  return writeAll(STDOUT_FILENO, bytes);
}

bool full() {
  struct statvfs space {};
  // A failed query counts as not full.
  return ::fstatvfs(STDOUT_FILENO, &space) == 0 && space.f_bavail == 0;
}

}  // namespace morvalen::synth::worker_output
