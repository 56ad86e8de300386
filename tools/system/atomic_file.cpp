// SPDX-License-Identifier: Apache-2.0
#include "system/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace morvalen::synth {
namespace {

constexpr std::string_view kPlaceholder = "XXXXXX";
constexpr int kTries = 100;

// The placeholder's characters replaced by random letters and digits.
void fillPlaceholder(std::string& name) {
  static constexpr std::string_view kCharacters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[kPlaceholder.size()] = {};
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // Before the kernel's pool is ready: the process and a count, mixed (splitmix64).
    static std::atomic<std::uint64_t> counter{0};
    // The process number fills the upper half and the count the lower, so two processes, or two
    // calls in one, start the mixing from different values: process 5 at its first call gives 5 *
    // 2^32 + 1.
    std::uint64_t mixed = (std::uint64_t(::getpid()) << 32) + ++counter;
    mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9u;
    mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebu;
    for (unsigned char& byte : random) byte = static_cast<unsigned char>(mixed >>= 8);
  }
  // Needs a name of at least six characters; the last six are overwritten, whatever an earlier
  // attempt left there.
  const size_t at = name.size() - kPlaceholder.size();
  // The remainder favours the first eight characters slightly (256 = 4 * 62 + 8). That does no
  // harm, as O_EXCL and not chance decides whether the name is free.
  for (size_t i = 0; i < kPlaceholder.size(); ++i)
    name[at + i] = kCharacters[random[i] % kCharacters.size()];
}

}  // namespace

AtomicFile::AtomicFile(int at, std::string name, std::string temporary, mode_t mode)
    : at_(at), name_(std::move(name)), temporary_(std::move(temporary)) {
  // Asked once, before the loop, because the first filling removes the "XXXXXX" it looks for.
  const bool placeholder = temporary_.ends_with(kPlaceholder);
  for (int attempt = 0; attempt < (placeholder ? kTries : 1); ++attempt) {
    if (placeholder) fillPlaceholder(temporary_);
    file_.reset(::openat(at_, temporary_.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    // Another name helps only when this one is taken; a missing folder or a full disk would fail
    // again.
    if (file_ || errno != EEXIST) break;
  }
  if (!file_) error_ = errno;
}

AtomicFile::~AtomicFile() {
  // After a failed creation the name may belong to another writer's file, so it is left alone.
  if (!renamed_ && error_ == 0) {
    file_.reset();
    ::unlinkat(at_, temporary_.c_str(), 0);
  }
}

int AtomicFile::commit(bool durable) {
  // A failed flush or close stops before the rename, so the file under the final name stays as it
  // was.
  if (const int closed = close(durable); closed != 0) return closed;
  return rename();
}

int AtomicFile::close(bool durable) {
  if (error_ != 0) return error_;
  // To be called once: the descriptor is given up here, and a second call would answer EBADF.
  if ((durable && ::fsync(file_.get()) != 0) || !file_.close()) return errno;
  return 0;
}

int AtomicFile::rename() {
  if (error_ != 0) return error_;
  // Both names lie in the same folder `at_`, which lets the rename replace the old file in one
  // step.
  if (::renameat(at_, temporary_.c_str(), at_, name_.c_str()) != 0) return errno;
  renamed_ = true;
  return 0;
}

int replaceFile(int at, const std::string& name, const std::string& temporary,
                std::string_view bytes, bool durable) {
  AtomicFile file(at, name, temporary);
  if (file.error() != 0) return file.error();
  // errno is copied into the answer before the destructor removes the temporary, so its calls
  // cannot change what is reported.
  if (!writeAll(file.fd(), bytes)) return errno;
  return file.commit(durable);
}

}  // namespace morvalen::synth
