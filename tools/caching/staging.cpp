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

// Keeps the files of cached flow calls apart until they are wanted. A StagingArea makes the run's
// folder, first clearing those left by ended runs on this host; emptyCallFolder gives the calling
// process an empty folder below it. After a call, filesBelow reads what was written, placeFiles
// moves files to their destination, and emptyFolder clears the rest. InFolder switches the current
// folder for a scope, which affects the whole process. Most failures surface as std::runtime_error
// or as a returned reason, while clean-up errors are dropped.
std::string errorText(int error) { return std::strerror(error); }

// The host's name as a part of a file name.
std::string hostPart() {
  // The array starts zeroed and the call gets one byte less than its size, so a cut-off name still
  // ends in a null.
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
    // The rest must be a number to its last character. For host "a", the folder of host "a-5" with
    // process 12 leaves "5-12": reading stops at the dash, so it is not taken for ours.
    pid_t pid = 0;
    const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // Zero and negative numbers would make kill() address process groups.
    if (read.ec != std::errc() || read.ptr != digits.data() + digits.size() || pid <= 0) continue;
    // Signal 0 delivers nothing and just tests for the process. Any error but ESRCH, such as EPERM
    // for another user's process, means it may be alive, so its folder stays.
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
  // Absolute, so the path holds after a change of folder. This call also resets `error`; an old
  // folder that could not be removed shows up as EEXIST from mkdir below.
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
  // The number is that of the process calling this, so workers sharing `area` do not meet.
  folder = area + '/' + std::to_string(::getpid());
  std::error_code error;
  fs::remove_all(folder, error);
  // A folder that did not exist is no error for remove_all.
  if (error) return error.message();
  if (::mkdir(folder.c_str(), 0700) != 0) return errorText(errno);
  return {};
}

namespace {

// Moves `path` below `from` to below `to`; answers why not, or "".
std::string placeFile(int from, int to, const std::string& path) {
  Descriptor level;
  int at = to;
  size_t start = 0;
  // Walks the folders one by one: for "a/b/c.v" it opens "a", then "b" relative to it, and the
  // rename below gets "c.v" relative to "b".
  for (size_t end; (end = path.find('/', start)) != std::string::npos; start = end + 1) {
    const std::string part = path.substr(start, end - start);
    if (::mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) return errorText(errno);
    Descriptor next(::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // A link or plain file in a folder's place gives ENOTDIR or ELOOP; the lstat-like query
      // below tells them apart for the message.
      if (errno != ENOTDIR && errno != ELOOP) return errorText(errno);
      struct stat status {};
      const bool link =
          ::fstatat(at, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
      return printable(path.substr(0, end)) + (link ? " is a symbolic link" : " is not a folder");
    }
    // `at` borrows its descriptor from `level`, so both change together, after `next` was opened
    // relative to the old one.
    level = std::move(next);
    at = level.get();
  }
  // The source is named by its whole path, the target by its last part. A file already there is
  // replaced.
  if (::renameat(from, path.c_str(), at, path.substr(start).c_str()) != 0) return errorText(errno);
  return {};
}

}  // namespace

void placeFiles(const std::vector<cache::File>& files, const std::string& from,
                const std::string& to) {
  const auto fail = [&to](const std::string& path, const std::string& why) {
    return std::runtime_error("cannot move " + printable(path) + " into " + printable(to) + ": " +
                              why);
  };
  if (files.empty()) return;
  const Descriptor source(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const Descriptor target(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!source || !target) throw fail(files.front().path, errorText(errno));
  for (const cache::File& file : files)
    if (const std::string why = placeFile(source.get(), target.get(), file.path); !why.empty())
      throw fail(file.path, why);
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
    // lstat does not follow links, so a link to a regular file is skipped here.
    if (!S_ISREG(status.st_mode)) continue;
    cache::File& file = files.emplace_back();
    file.path = entry->path().lexically_relative(folder).generic_string();
    file.mode = status.st_mode & 0777;
    const Descriptor fd(::open(entry->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || !readAll(fd.get(), file.bytes, static_cast<size_t>(status.st_size)))
      throw fail(entry->path(), errorText(errno));
  }
  // An iteration error ends the loop like its normal end, so it has to be checked here or a
  // partial list would pass as whole.
  if (error) throw fail(folder, error.message());
  std::sort(files.begin(), files.end(),
            [](const cache::File& a, const cache::File& b) { return a.path < b.path; });
  return files;
}

void emptyFolder(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) fs::remove_all(entry.path(), error);
}

// `back` is resolved while `folder` is current, so a relative path would be taken from there.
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
