// SPDX-License-Identifier: Apache-2.0
#include "cache/posix.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include <unistd.h>

namespace morvalen::synth::cache {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this check, a self-move would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// The caller now owns the descriptor; the -1 left behind keeps the destructor from closing it too.
int FileDescriptor::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool FileDescriptor::close() {
  // Linux frees the descriptor even when close fails, so it is never retried.
  return ::close(release()) == 0;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the bytes, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool readAll(int fd, std::string& bytes, size_t size) {
  // Sized up front, so after a failure the string still has `size` bytes, zeros where nothing was
  // read.
  bytes.resize(size);
  size_t have = 0;
  while (have < size) {
    const ssize_t got = ::read(fd, bytes.data() + have, size - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) {
      // At end of file read leaves errno unset, yet callers report errno.
      errno = EIO;
      return false;
    }
    have += static_cast<size_t>(got);
  }
  return true;
}

std::string errorText(int error) { return std::strerror(error); }

std::string temporaryName() {
  static std::atomic<unsigned long> counter{0};
  char host[HOST_NAME_MAX + 1] = {};
  // The zeroed last byte is kept out of the call, so even a truncated name ends there.
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::string name(kTemporaryPrefix);
  for (const char* c = host; *c != '\0'; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                       (*c >= '0' && *c <= '9') || *c == '.' || *c == '-';
    name += plain ? *c : '_';
  }
  // In process 41 on host "a_b", the first name is ".tmp-a_b-41-1", the next ends in 2.
  name += '-' + std::to_string(::getpid()) + '-' + std::to_string(++counter);
  return name;
}

}  // namespace morvalen::synth::cache
