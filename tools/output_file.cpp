#include "output_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace morvalen::synth {
namespace {

std::runtime_error failure(const std::string& path, int error) {
  return std::runtime_error("cannot write " + path + ": " + std::strerror(error));
}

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

// The permissions a newly created file would get, so the rename does not leave mkstemp's 0600.
mode_t newFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
  // Absolute, so that the synthesis may change the working directory in between.
  const std::filesystem::path target = std::filesystem::absolute(path);
  std::error_code ignored;
  if (target.filename().empty() || std::filesystem::is_directory(target, ignored))
    throw failure(path_, EISDIR);
  std::string tempName = ".";
  tempName += target.filename().string() + ".XXXXXX";
  tempPath_ = (target.parent_path() / tempName).string();
  target_ = target.string();
  fd_ = ::mkstemp(tempPath_.data());
  if (fd_ < 0) throw failure(path_, errno);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
}

void OutputFile::commit(std::string_view bytes) {
  const bool written =
      ::fchmod(fd_, newFileMode()) == 0 && writeAll(fd_, bytes) && ::fsync(fd_) == 0;
  int error = errno;
  const bool closed = ::close(fd_) == 0;
  if (written && !closed) error = errno;
  fd_ = -1;
  if (!written || !closed) throw failure(path_, error);
  if (::rename(tempPath_.c_str(), target_.c_str()) != 0) throw failure(path_, errno);
  tempPath_.clear();
}

void writeStandardOutput(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0)
    throw std::runtime_error(std::string("cannot write standard output: ") + std::strerror(errno));
}

}  // namespace morvalen::synth
