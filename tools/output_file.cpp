// SPDX-License-Identifier: Apache-2.0
#include "output_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "signals.hpp"
#include "text.hpp"

namespace morvalen::synth {
namespace {

namespace fs = std::filesystem;

// Writes one output in one of three ways, chosen on construction: to standard output, directly to
// an existing file that is not a regular one, or to a regular file replaced by a rename. The calls
// go open(), write() as often as needed, then commit(). For a replaced file the bytes pass through
// buffer_ into a temporary file in the target's folder, which commit() renames over the target; if
// that rename is not reached or fails, the destructor removes the temporary file. Errors leave
// through fail() as std::runtime_error.
constexpr size_t kBufferSize = 1 << 20;
constexpr int kMaxLinks = 40;  // as the kernel's own bound on a path's symbolic links

// write() may take only part of the bytes or be interrupted by a signal, so it is repeated with
// what is left.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Where a path that names nothing yet leads: through any dangling symbolic links to the file
// they would name. Sets errno and gives nothing when the chain is too long.
std::optional<fs::path> newFileBehind(fs::path path) {
  for (int link = 0; link < kMaxLinks; ++link) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return path;
    if (!S_ISLNK(status.st_mode)) return path;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length < 0) return std::nullopt;
    const fs::path next(std::string(target, static_cast<size_t>(length)));
    // A relative link counts from the folder that holds it: /a/l pointing to ../b/f leads to /b/f.
    path = (next.is_absolute() ? next : path.parent_path() / next).lexically_normal();
  }
  errno = ELOOP;
  return std::nullopt;
}

}  // namespace

Output::Output(const std::optional<std::string>& path) {
  if (!path || *path == "-") {
    shown_ = "standard output";
    fd_ = STDOUT_FILENO;
    return;
  }
  shown_ = printable(*path);
  const fs::path absolute = fs::absolute(*path);
  if (absolute.filename().empty()) fail(EISDIR);
  struct stat status {};
  if (::stat(absolute.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) fail(EISDIR);
    if (!S_ISREG(status.st_mode)) {
      kind_ = Kind::Direct;
      target_ = absolute.string();
      return;
    }
    char* resolved = ::realpath(absolute.c_str(), nullptr);
    if (resolved == nullptr) fail(errno);
    target_ = resolved;
    std::free(resolved);
    existing_ = status;
  } else if (errno == ENOENT) {
    const std::optional<fs::path> behind = newFileBehind(absolute);
    if (!behind) fail(errno);
    target_ = behind->string();
  } else {
    fail(errno);
  }
  kind_ = Kind::Replace;
  // Creating the temporary file and renaming it both change the folder, so the folder's
  // permissions are tested, not the file's.
  const std::string folder = fs::path(target_).parent_path().string();
  if (::access(folder.c_str(), W_OK | X_OK) != 0) fail(errno);
}

Output::~Output() {
  if (fd_ > STDERR_FILENO) ::close(fd_);
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    forgetTemporaryFile();
  }
}

void Output::fail(int error) const {
  throw std::runtime_error("cannot write " + shown_ + ": " + std::strerror(error));
}

void Output::open() {
  buffer_.reserve(kBufferSize);
  if (kind_ == Kind::StandardOutput) return;
  if (kind_ == Kind::Direct) {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) fail(errno);
    return;
  }
  const fs::path target(target_);
  std::string name = ".";
  (name += target.filename().string()) += ".XXXXXX";  // not "." + ...: a false -Wrestrict at -O3
  std::string temporary = (target.parent_path() / name).string();
  {
    // Blocked from creation to registration: a signal in between could end the run with a file the
    // handlers do not know of.
    const BlockedSignals blocked;
    fd_ = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd_ < 0) fail(errno);
    temporary_ = temporary;
    registerTemporaryFile(temporary_.c_str());
  }
  if (existing_) {
    // The owner first: a change of owner clears the set-user-ID bits the mode then restores.
    // Where the owner cannot be kept, the file becomes the user's, as any file they write.
    if (::fchown(fd_, existing_->st_uid, existing_->st_gid) != 0) {
      // kept as far as allowed
    }
    if (::fchmod(fd_, existing_->st_mode & 07777) != 0) fail(errno);
  } else {
    // mkostemp makes the file 0600, so a new file is given the usual mode: 0666 with a mask of 022
    // gives 0644. umask() tells the old mask only by setting another, hence the second call to put
    // it back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_, 0666 & ~mask) != 0) fail(errno);
  }
}

void Output::flush() {
  if (!writeAll(fd_, buffer_)) fail(errno);
  buffer_.clear();
}

void Output::write(std::string_view bytes) {
  // With 1000000 bytes held, 100000 more would exceed 1048576: the held ones are flushed first,
  // which keeps the order, and the new ones then start the buffer again.
  if (buffer_.size() + bytes.size() > kBufferSize) {
    flush();
    if (bytes.size() >= kBufferSize) {
      if (!writeAll(fd_, bytes)) fail(errno);
      return;
    }
  }
  buffer_.append(bytes);
}

void Output::commit() {
  flush();
  if (kind_ == Kind::StandardOutput) return;
  // The data has to reach the disk before the rename: otherwise a crash soon after it could leave
  // an empty or partial file under the target's name.
  if (kind_ == Kind::Replace && ::fsync(fd_) != 0) fail(errno);
  const int fd = fd_;
  // Given up before close(), so that the destructor does not close the same number again when
  // close() fails.
  fd_ = -1;
  if (::close(fd) != 0) fail(errno);
  if (kind_ == Kind::Direct) return;
  const BlockedSignals blocked;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail(errno);
  temporary_.clear();
  forgetTemporaryFile();
}

bool Output::collidesWith(const Output& other) const {
  return kind_ == other.kind_ &&
         (kind_ == Kind::StandardOutput || (kind_ == Kind::Replace && target_ == other.target_));
}

}  // namespace morvalen::synth
