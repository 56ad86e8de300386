// SPDX-License-Identifier: Apache-2.0
// What the flow prints: a worker's standard output and error go to a capture file, and the
// tool keeps each instance's part in morvalen-logs/ below the folder the flow runs in.
#ifndef MORVALEN_TOOLS_WORKERS_CAPTURE_HPP
#define MORVALEN_TOOLS_WORKERS_CAPTURE_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/plan.hpp"
#include "run/result.hpp"
#include "workers/descriptor.hpp"

namespace morvalen::synth {

inline constexpr std::string_view kLogFolder = "morvalen-logs";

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
  // The last few lines, printable, each cut short when long.
  std::vector<std::string> lastLines() const;

 private:
  Descriptor fd_;
};

// The name of an instance's log file in kLogFolder, without ".txt": its design name, or
// "instance-N" (N its place in the run, from 1) when that is not a plain file name.
std::string logNameOf(const Plan& plan, size_t instance);

// The instance's output, as the capture holds it now: kept in kLogFolder/NAME.txt below the
// current folder when there is any (the folder made if needed), or an older log of that name
// removed when there is none; with its last lines.
CapturedOutput keepOutput(const CaptureFile& capture, const std::string& logName);

}  // namespace morvalen::synth

#endif
