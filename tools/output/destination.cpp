// SPDX-License-Identifier: Apache-2.0
#include "output/destination.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run/signals.hpp"
#include "system/atomic_file.hpp"
#include "system/descriptor.hpp"
#include "text/text.hpp"

namespace morvalen::synth {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBufferSize = 1 << 20;
constexpr int kMaxLinks = 40;  // as the kernel's own bound on a path's symbolic links

// Where a path that names nothing yet leads: through any dangling symbolic links to the file
// they would name. Sets errno and gives nothing when the chain is too long.
std::optional<fs::path> newFileBehind(fs::path path) {
  // Each round follows one link: a name that is missing or is no link is returned as it stands,
  // and after 40 links the walk gives up.
  for (int link = 0; link < kMaxLinks; ++link) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return path;
    if (!S_ISLNK(status.st_mode)) return path;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length < 0) return std::nullopt;
    const fs::path next(std::string(target, static_cast<size_t>(length)));
    // A relative link counts from the folder that holds it: /a/b/link pointing to ../c leads to
    // /a/c.
    path = (next.is_absolute() ? next : path.parent_path() / next).lexically_normal();
  }
  errno = ELOOP;
  return std::nullopt;
}

// NAME_MAX of the folder, for the temporary name beside a long file name.
size_t longestName(const fs::path& folder) {
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 both on failure and where there is no limit, so 255 stands in for either.
  return longest > 0 ? static_cast<size_t>(longest) : 255;
}

std::optional<std::pair<dev_t, ino_t>> nodeOf(const struct stat& status) {
  return std::pair{status.st_dev, status.st_ino};
}

}  // namespace

bool Destination::Identity::sameAs(const Identity& other) const {
  if (standardOutput && other.standardOutput) return true;
  // Where both files exist, device and inode decide alone, so hard links to one file match under
  // different paths. Paths count only when a node is lacking, and two empty ones never match.
  if (node && other.node) return *node == *other.node;
  return !path.empty() && path == other.path;
}

Destination::Identity inputIdentity(const std::string& path) {
  Destination::Identity identity;
  struct stat status {};
  // Standard input counts only as a regular file, so a terminal or pipe there matches no
  // destination. A failed stat leaves the identity empty, which matches nothing.
  if (path == "-" ? ::fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode)
                  : ::stat(path.c_str(), &status) == 0)
    identity.node = nodeOf(status);
  return identity;
}

Destination::Destination(const std::optional<std::string>& path, bool standardOutputClosed) {
  struct stat out {};
  const bool outOpen = !standardOutputClosed && ::fstat(STDOUT_FILENO, &out) == 0;
  const auto standardOutput = [&] {
    kind_ = Kind::StandardOutput;
    closed_ = !outOpen;
    fd_ = STDOUT_FILENO;
    identity_.standardOutput = true;
    if (outOpen) identity_.node = nodeOf(out);
  };
  if (!path || *path == "-") {
    shown_ = "standard output";
    standardOutput();
    return;
  }
  shown_ = printable(*path);
  const fs::path absolute = fs::absolute(*path);
  // A path ending in a slash, such as "out/", has no file name and is refused even if nothing is
  // there.
  if (absolute.filename().empty()) fail(EISDIR);
  struct stat status {};
  // stat follows links, so a dangling link fails with ENOENT just as a missing file does, and both
  // go on to newFileBehind.
  if (::stat(absolute.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) fail(EISDIR);
    if (outOpen && status.st_dev == out.st_dev && status.st_ino == out.st_ino) {
      standardOutput();
      return;
    }
    identity_.node = nodeOf(status);
    if (!S_ISREG(status.st_mode)) {
      kind_ = Kind::Direct;
      target_ = absolute.string();
      return;
    }
    // The later rename must hit the file itself; aimed at a link, it would put a regular file in
    // the link's place.
    char* resolved = ::realpath(absolute.c_str(), nullptr);
    if (resolved == nullptr) fail(errno);
    target_ = resolved;
    std::free(resolved);
    existing_ = status;
  } else if (errno == ENOENT) {
    const std::optional<fs::path> behind = newFileBehind(absolute);
    if (!behind) fail(errno);
    std::error_code error;
    // Resolves links in the part of the path that exists, so two spellings of one new file compare
    // equal in sameAs.
    const fs::path canonical = fs::weakly_canonical(*behind, error);
    target_ = (error ? *behind : canonical).string();
  } else {
    fail(errno);
  }
  identity_.path = target_;
  kind_ = Kind::Replace;
  const std::string folder = fs::path(target_).parent_path().string();
  // The folder needs the permissions, not the file: the temporary file is created in it and
  // renamed there.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) fail(errno);
}

Destination::~Destination() {
  if (fd_ > STDERR_FILENO) ::close(fd_);
  if (file_) {
    file_.reset();  // removes the temporary, then the signal handlers forget it
    forgetTemporaryFile(temporarySlot_);
  }
}

void Destination::fail(int error) const {
  throw std::runtime_error("cannot write " + shown_ + ": " + std::strerror(error));
}

void Destination::open() {
  buffer_.reserve(kBufferSize);
  if (kind_ == Kind::StandardOutput) {
    if (closed_) fail(EBADF);
    return;
  }
  if (kind_ == Kind::Direct) {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) fail(errno);
    return;
  }
  const fs::path target(target_);
  // ".NAME.XXXXXX", NAME cut short where the whole would be longer than a name may be.
  const std::string name = target.filename().string();
  const size_t room = longestName(target.parent_path()) - std::string_view("..XXXXXX").size();
  std::string temporaryName = ".";
  (temporaryName += name.substr(0, room)) += ".XXXXXX";  // not "." + ...: a false -Wrestrict
  {
    const BlockedSignals blocked;
    file_.emplace(AT_FDCWD, target_, (target.parent_path() / temporaryName).string(), 0600);
    if (const int error = file_->error(); error != 0) {
      file_.reset();
      fail(error);
    }
    temporarySlot_ = registerTemporaryFile(file_->temporary().c_str());
  }
  const int fd = file_->fd();
  if (existing_) {
    // The owner first: a change of owner clears the set-user-ID bits the mode then restores.
    // Where the owner cannot be kept, the file becomes the user's, as any file they write.
    if (::fchown(fd, existing_->st_uid, existing_->st_gid) != 0) {
      // kept as far as allowed
    }
    if (::fchmod(fd, existing_->st_mode & 07777) != 0) fail(errno);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) fail(errno);
  }
}

int Destination::fd() const { return file_ ? file_->fd() : fd_; }

void Destination::flush() {
  if (!writeAll(fd(), buffer_)) fail(errno);
  buffer_.clear();
}

void Destination::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kBufferSize) {
    flush();
    if (bytes.size() >= kBufferSize) {
      if (!writeAll(fd(), bytes)) fail(errno);
      return;
    }
  }
  buffer_.append(bytes);
}

void Destination::finish() {
  flush();
  if (kind_ == Kind::StandardOutput) return;
  if (kind_ == Kind::Replace) {
    if (const int error = file_->close(true); error != 0) fail(error);
    return;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail(errno);
}

void Destination::rename() {
  if (kind_ != Kind::Replace || !file_) return;
  if (const int error = file_->rename(); error != 0) fail(error);
  file_.reset();
  forgetTemporaryFile(temporarySlot_);
}

void Destination::writeWhole(std::string_view text) {
  open();
  write(text);
  finish();
  // Signals are held back only for the rename, not during the long writing before it.
  const BlockedSignals blocked;
  rename();
}

}  // namespace morvalen::synth
