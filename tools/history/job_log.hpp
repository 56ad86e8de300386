// SPDX-License-Identifier: Apache-2.0
// --log FILE: a line of JSON for each instance of a run (its names, times, peak memory, worker,
// outcome and cause, whether it came from the cache, its key), after one with the run's
// settings. Appended, each line in one write on a descriptor opened with O_APPEND, so that
// several runs may log to one file and their lines never interleave.
#ifndef MORVALEN_TOOLS_HISTORY_JOB_LOG_HPP
#define MORVALEN_TOOLS_HISTORY_JOB_LOG_HPP

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run/result.hpp"
#include "system/descriptor.hpp"

namespace morvalen::synth::history {

// "synthesised", "failed", ...; "flow", "timed-out", ... ("" for Cause::None).
std::string_view outcomeName(Outcome outcome);
std::string_view causeName(Cause cause);

// The run's settings, for its first line: each a name and its value as JSON text.
using Settings = std::vector<std::pair<std::string, std::string>>;
// A JSON string's text.
std::string jsonString(std::string_view text);

struct JobTimes {
  std::chrono::system_clock::time_point start, end;
};

class JobLog {
 public:
  // Opens FILE to append to, made if missing. Throws std::runtime_error "cannot write the log
  // FILE: why" (no such folder, no permission, not a file that can be appended to).
  explicit JobLog(const std::string& path);

  // Each answers "" or why the line was not written (the run goes on).
  std::string run(const Settings& settings);
  std::string instance(const InstanceResult& result, std::string_view instanceName,
                       std::string_view designName, const JobTimes& times,
                       const std::optional<std::string>& key);

 private:
  std::string line(const std::string& text);
  std::string path_;
  Descriptor file_;
};

// "2027-01-02T22:40:01.123Z"
std::string isoTime(std::chrono::system_clock::time_point time);

}  // namespace morvalen::synth::history

#endif
