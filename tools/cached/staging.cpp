// SPDX-License-Identifier: Apache-2.0
#include "cached/staging.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "cached/watch.hpp"
#include "store/posix.hpp"
#include "system/walk.hpp"
#include "text/text.hpp"

namespace morvalen::synth {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLockName = ".lock";
// A folder without its lock this old was left by a run killed as it made it.
constexpr std::time_t kUnlockedFor = 3600;

// The host's name as a part of a file name.
std::string hostPart() {
  char name[256] = "";
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "host";
  std::string part(name);
  std::replace_if(
      part.begin(), part.end(),
      [](char c) {
        return !(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_');
      },
      '_');
  return part;
}

// The lock of the staging folder at `name`, taken; none when another run holds it.
Descriptor takenLock(const std::string& name) {
  Descriptor lock(
      ::open((name + '/' + std::string(kLockName)).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return Descriptor();
  return lock;
}

// Removes the staging folders of this host's runs that have ended, in `folder`: those whose
// lock no run holds.
void removeAbandoned(const std::string& folder, const std::string& hostPrefix) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string base = entry.path().filename().string();
    const std::string name = entry.path().string();
    struct stat status {};
    if (!base.starts_with(hostPrefix) || ::lstat(name.c_str(), &status) != 0 ||
        !S_ISDIR(status.st_mode))
      continue;
    if (const Descriptor lock = takenLock(name)) {
      fs::remove_all(name, error);  // the lock held meanwhile: no run takes the folder back
    } else if (errno == ENOENT && status.st_mtime < std::time(nullptr) - kUnlockedFor) {
      fs::remove_all(name, error);
    }
  }
}

// Writes in `area` the paths, relative to `here` (absolute), of the files the run itself writes
// while the flow runs, its standard output and error and `own`, when they are below it: calls,
// of this run and others, leave them out of what they watch.
void listStreams(const std::string& area, const fs::path& here,
                 const std::vector<std::string>& own) {
  std::error_code error;
  std::vector<fs::path> paths;
  for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat status {};
    if (::fstat(stream, &status) != 0 || !S_ISREG(status.st_mode)) continue;
    paths.push_back(fs::read_symlink("/proc/self/fd/" + std::to_string(stream), error));
    if (error) paths.pop_back();
  }
  for (const std::string& path : own)
    paths.push_back(fs::weakly_canonical(fs::absolute(path), error));
  std::string listed;
  for (const fs::path& path : paths) {
    const fs::path relative = path.lexically_relative(here);
    const std::string text = relative.generic_string();
    if (relative.empty() || text.starts_with("..") || text.find('\n') != std::string::npos)
      continue;
    (listed += text) += '\n';
  }
  const Descriptor file(::open((area + '/' + std::string(kStreamsName)).c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file) [[maybe_unused]]
    const bool written = writeAll(file.get(), listed);
}

}  // namespace

StagingArea::StagingArea(const std::string& folder, const std::vector<std::string>& ownFiles) {
  const std::string hostPrefix = std::string(kStagingPrefix) + hostPart() + '-';
  removeAbandoned(folder, hostPrefix);
  std::string name = (fs::path(folder) / (hostPrefix + "XXXXXX")).string();
  const auto fail = [&name](const std::string& why) {
    return std::runtime_error("cannot make the folder " +
                              printable(fs::path(name).filename().string()) +
                              " for the flow's calls: " + why);
  };
  if (::mkdtemp(name.data()) == nullptr) throw fail(store::errorText(errno));
  // Readable by other users' runs in a shared folder, for its list of streams.
  ::chmod(name.c_str(), 0777 & ~currentUmask());
  // The lock is taken before it has its name: a run that finds the name finds it held.
  std::string unnamed = name + '/' + std::string(kLockName) + "-XXXXXX";
  lock_.reset(::mkostemp(unnamed.data(), O_CLOEXEC));
  if (!lock_ || ::flock(lock_.get(), LOCK_EX) != 0 ||
      ::rename(unnamed.c_str(), (name + '/' + std::string(kLockName)).c_str()) != 0) {
    const int error = errno;
    std::error_code ignored;
    fs::remove_all(name, ignored);
    throw fail(store::errorText(error));
  }
  std::error_code error;
  path_ = fs::absolute(name, error).string();
  if (error) throw fail(error.message());
  listStreams(path_, fs::weakly_canonical(fs::absolute(folder, error), error), ownFiles);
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
  if (::mkdir(folder.c_str(), 0700) != 0) return store::errorText(errno);
  return {};
}

void placeFiles(const std::vector<store::File>& files, const std::string& from,
                const std::string& to) {
  const auto fail = [&to](const std::string& path, const std::string& why) {
    return std::runtime_error("cannot move " + printable(path) + " into " + printable(to) + ": " +
                              printable(why));
  };
  if (files.empty()) return;
  const Descriptor source(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const Descriptor target(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!source || !target) throw fail(files.front().path, store::errorText(errno));
  for (const store::File& file : files) {
    const auto [folderPart, name] = splitLast(file.path);
    const FolderBelow below = openFolderBelow(target.get(), folderPart, true);
    if (!below.folder) throw fail(file.path, below.problem);
    if (::renameat(source.get(), file.path.c_str(), below.folder.get(),
                   std::string(name).c_str()) != 0)
      throw fail(file.path, store::errorText(errno));
  }
}

void emptyFolder(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    fs::remove_all(entry.path(), error);
}

}  // namespace morvalen::synth
