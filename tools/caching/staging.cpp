// SPDX-License-Identifier: Apache-2.0
#include "caching/staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "cache/posix.hpp"
#include "text/text.hpp"

namespace morvalen::synth {
namespace {

namespace fs = std::filesystem;

std::string errorText(int error) { return std::strerror(error); }

// The host's name as a part of a file name.
std::string hostPart() {
  char name[256] = "";
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "host";
  std::string part(name);
  std::replace_if(part.begin(), part.end(), [](char c) {
    return !(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_');
  }, '_');
  return part;
}

// Removes the staging folders of this host's runs that have ended, in the current folder.
void removeAbandoned(const std::string& hostPrefix) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(".", error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(hostPrefix)) continue;
    const std::string_view digits = std::string_view(name).substr(hostPrefix.size());
    pid_t pid = 0;
    const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (read.ec != std::errc() || read.ptr != digits.data() + digits.size() || pid <= 0) continue;
    if (::kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), error);
  }
}

}  // namespace

StagingArea::StagingArea() {
  const std::string hostPrefix = std::string(kStagingPrefix) + hostPart() + '-';
  removeAbandoned(hostPrefix);
  std::error_code error;
  const std::string name = hostPrefix + std::to_string(::getpid());
  fs::remove_all(name, error);  // an older run's, whose process had this number
  path_ = fs::absolute(name, error).string();
  if (error || ::mkdir(path_.c_str(), 0700) != 0)
    throw std::runtime_error("cannot make the folder " + printable(name) +
                             " for the flow's calls: " +
                             (error ? error.message() : errorText(errno)));
}

StagingArea::~StagingArea() {
  std::error_code error;
  fs::remove_all(path_, error);
}

std::string emptyCallFolder(const std::string& area, std::string& folder) {
  folder = area + '/' + std::to_string(::getpid());
  std::error_code error;
  fs::remove_all(folder, error);
  if (error) return error.message();
  if (::mkdir(folder.c_str(), 0700) != 0) return errorText(errno);
  return {};
}

std::vector<cache::File> filesBelow(const std::string& folder) {
  std::vector<cache::File> files;
  const auto fail = [](const fs::path& path, const std::string& why) {
    return std::runtime_error("cannot read " + printable(path.string()) + ": " + why);
  };
  std::error_code error;
  for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    struct stat status {};
    if (::lstat(entry->path().c_str(), &status) != 0) throw fail(entry->path(), errorText(errno));
    if (!S_ISREG(status.st_mode)) continue;
    cache::File& file = files.emplace_back();
    file.path = entry->path().lexically_relative(folder).generic_string();
    file.mode = status.st_mode & 0777;
    const cache::FileDescriptor fd(::open(entry->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || !cache::readAll(fd.get(), file.bytes, static_cast<size_t>(status.st_size)))
      throw fail(entry->path(), errorText(errno));
  }
  if (error) throw fail(folder, error.message());
  std::sort(files.begin(), files.end(),
            [](const cache::File& a, const cache::File& b) { return a.path < b.path; });
  return files;
}

void emptyFolder(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) fs::remove_all(entry.path(), error);
}

InFolder::InFolder(const std::string& folder, std::string back) : back_(std::move(back)) {
  if (::chdir(folder.c_str()) != 0)
    throw std::runtime_error("cannot change to " + printable(folder) + ": " + errorText(errno));
}

InFolder::~InFolder() {
  if (::chdir(back_.c_str()) != 0) {
    // Every later call would run in the wrong folder: this worker ends, its instance failing.
    ::_exit(125);
  }
}

}  // namespace morvalen::synth
