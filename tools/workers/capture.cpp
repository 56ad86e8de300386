// SPDX-License-Identifier: Apache-2.0
#include "workers/capture.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "common/description.hpp"
#include "text/text.hpp"

namespace morvalen::synth {
namespace {

constexpr size_t kLastLines = 3;
constexpr size_t kLineBytes = 160;   // a quoted line is cut after so many bytes
constexpr size_t kTailBytes = 4096;  // the last lines are looked for in so many

std::string errorText(int error) { return std::strerror(error); }

bool plainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() + 4 > NAME_MAX) return false;
  for (const char c : name)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

// `line` cut after kLineBytes, where a UTF-8 sequence starts.
std::string shortened(std::string_view line) {
  if (line.size() <= kLineBytes) return printable(line);
  size_t cut = kLineBytes;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return printable(line.substr(0, cut)) + "...";
}

}  // namespace

std::vector<std::string> CaptureFile::lastLines(uint64_t from, uint64_t to) const {
  const uint64_t tailFrom = to - from > kTailBytes ? to - kTailBytes : from;
  std::string tail(static_cast<size_t>(to - tailFrom), '\0');
  const ssize_t got = ::pread(fd_.get(), tail.data(), tail.size(), static_cast<off_t>(tailFrom));
  tail.resize(got > 0 ? static_cast<size_t>(got) : 0);
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < tail.size();) {
    const size_t end = std::min(tail.find('\n', at), tail.size());
    std::string_view line = std::string_view(tail).substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The first piece of a tail that starts within the output may be part of a line.
    if (!line.empty() && !(at == 0 && tailFrom > from)) lines.push_back(line);
    at = end + 1;
  }
  std::vector<std::string> last;
  for (size_t i = lines.size() > kLastLines ? lines.size() - kLastLines : 0; i < lines.size(); ++i)
    last.push_back(shortened(lines[i]));
  return last;
}

namespace {

// Copies the bytes of `from` from `start` to `end` to `path` below `directory`; the reason when
// it cannot.
std::string copyTo(const std::string& directory, const std::string& path, int from, uint64_t start,
                   uint64_t end) {
  const std::string folder = directory + '/' + std::string(kLogFolder);
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
    return "cannot make the folder " + std::string(kLogFolder) + ": " + errorText(errno);
  // Cut to nothing first: an older, longer log of that name keeps no tail.
  const Descriptor to(::open((directory + '/' + path).c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!to) return "cannot write " + printable(path) + ": " + errorText(errno);
  auto offset = static_cast<off_t>(start);
  while (static_cast<uint64_t>(offset) < end) {
    const ssize_t sent = ::sendfile(to.get(), from, &offset, end - static_cast<uint64_t>(offset));
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return "cannot write " + printable(path) + ": " + errorText(errno);
    if (sent == 0) break;  // the capture was cut short meanwhile
  }
  return {};
}

}  // namespace

CaptureFile::CaptureFile() {
  const char* folder = std::getenv("TMPDIR");
  const bool given = folder != nullptr && *folder != '\0';
  if (!given) folder = "/tmp";
  fd_.reset(::open(folder, O_TMPFILE | O_RDWR | O_APPEND | O_CLOEXEC, 0600));
  if (!fd_ && (errno == EOPNOTSUPP || errno == EISDIR)) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string path = std::string(folder) + "/morvalen-synth-XXXXXX";
    fd_.reset(::mkostemp(path.data(), O_APPEND | O_CLOEXEC));
    if (fd_) ::unlink(path.c_str());
  }
  if (!fd_)
    throw std::runtime_error("cannot make a file for the flow's output in " + printable(folder) +
                             (given ? " (TMPDIR)" : "") + ": " + errorText(errno));
}

void CaptureFile::clear() const {
  if (::ftruncate(fd_.get(), 0) != 0) {
    // a capture that cannot be cut keeps the older output in front: still all there
  }
}

bool CaptureFile::full() const {
  struct statvfs space {};
  if (::fstatvfs(fd_.get(), &space) != 0) return false;
  // What the superuser may still write, for the superuser.
  const auto blocks = ::geteuid() == 0 ? space.f_bfree : space.f_bavail;
  return blocks * space.f_frsize < kFullBelow;
}

uint64_t CaptureFile::size() const {
  struct stat status {};
  return ::fstat(fd_.get(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

std::string logNameOf(const Plan& plan, size_t instance) {
  const PlannedInstance& planned = plan.instances[instance];
  const InstanceText& text = plan.textOf(planned);
  if (text.hasName) {
    std::string name = designNameFrom(plan.fileOf(planned).nameOf(text));
    if (plainFileName(name)) return name;
  }
  return "instance-" + std::to_string(instance + 1);
}

LogFolder::LogFolder(const std::string& directory) : directory_(directory) {
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(directory_ + '/' + std::string(kLogFolder), error))
    older_.insert(entry.path().filename().string());
}

CapturedOutput LogFolder::keep(const CaptureFile& capture, uint64_t from, uint64_t to,
                               const std::string& logName) {
  CapturedOutput output;
  const std::string name = logName + ".txt";
  const std::string path = std::string(kLogFolder) + '/' + name;
  output.bytes = to > from ? to - from : 0;
  if (output.bytes == 0) {
    if (older_.erase(name) != 0) ::unlink((directory_ + '/' + path).c_str());
    return output;
  }
  older_.erase(name);
  output.lastLines = capture.lastLines(from, to);
  output.logProblem = copyTo(directory_, path, capture.fd(), from, to);
  if (!output.logProblem.empty()) return output;
  output.logFile = path;
  if (capture.full()) output.logProblem = kMayBeCutShort;
  return output;
}

}  // namespace morvalen::synth
