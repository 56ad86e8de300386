// SPDX-License-Identifier: Apache-2.0
// What the flow prints: a worker's standard output and error go to a capture file, and the
// tool keeps each instance's part in morvalen-logs/ below the folder the flow runs in.
#ifndef MORVALEN_TOOLS_WORKERS_CAPTURE_HPP
#define MORVALEN_TOOLS_WORKERS_CAPTURE_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "run/plan.hpp"
#include "run/result.hpp"
#include "system/descriptor.hpp"

namespace morvalen::synth {

inline constexpr std::string_view kLogFolder = "morvalen-logs";
// Told with a log when the capture's file system was full at the end of the instance.
inline constexpr std::string_view kMayBeCutShort =
    "it may be cut short: the temporary folder's file system is full";
// A file system with less room than this is full for the flow's output.
inline constexpr uint64_t kFullBelow = 64 << 10;

// A file in the temporary folder ($TMPDIR, else /tmp), unlinked from the start so that nothing
// of it is left however the tool ends, and opened for appending, so that every process that
// writes to it (the worker, what it started) adds at its end. The tool reads it even after the
// worker crashed.
class CaptureFile {
 public:
  CaptureFile();  // throws std::runtime_error
  int fd() const { return fd_.get(); }
  void clear() const;  // for the next instance
  uint64_t size() const;
  // Whether its file system is (nearly) full: the flow's writes may have failed, and what it
  // printed may be cut short.
  bool full() const;
  // The last few lines of the bytes from `from` to `to`, printable, each cut short when long.
  std::vector<std::string> lastLines(uint64_t from, uint64_t to) const;

 private:
  Descriptor fd_;
};

// The name of an instance's log file in kLogFolder, without ".txt": its design name, or
// "instance-N" (N its place in the run, from 1) when that is not a plain file name.
std::string logNameOf(const Plan& plan, size_t instance);

// The logs below the folder the flow works in, as the run found them and as it keeps them.
class LogFolder {
 public:
  explicit LogFolder(const std::string& directory);  // takes note of the logs an older run left

  // An instance's output, the bytes from `from` to `to` of the capture: kept in
  // kLogFolder/NAME.txt when there are any (the folder made if needed), with its last lines;
  // when there are none, an older run's log of that name is removed.
  CapturedOutput keep(const CaptureFile& capture, uint64_t from, uint64_t to,
                      const std::string& logName);

 private:
  std::string directory_;
  std::unordered_set<std::string> older_;  // the file names in kLogFolder at the start
};

}  // namespace morvalen::synth

#endif
