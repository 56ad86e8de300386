// SPDX-License-Identifier: Apache-2.0
#include "system/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace morvalen::synth {

AtomicFile::AtomicFile(int at, std::string name, std::string temporary, mode_t mode)
    : at_(at), name_(std::move(name)), temporary_(std::move(temporary)) {
  file_.reset(::openat(at_, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       mode));
  if (!file_) error_ = errno;
}

AtomicFile::~AtomicFile() {
  if (!committed_ && error_ == 0) {
    file_.reset();
    ::unlinkat(at_, temporary_.c_str(), 0);
  }
}

int AtomicFile::commit(bool durable) {
  if (error_ != 0) return error_;
  if ((durable && ::fsync(file_.get()) != 0) || !file_.close() ||
      ::renameat(at_, temporary_.c_str(), at_, name_.c_str()) != 0)
    return errno;
  committed_ = true;
  return 0;
}

int replaceFile(int at, const std::string& name, const std::string& temporary,
                std::string_view bytes, bool durable) {
  AtomicFile file(at, name, temporary);
  if (file.error() != 0) return file.error();
  if (!writeAll(file.fd(), bytes)) return errno;
  return file.commit(durable);
}

}  // namespace morvalen::synth
