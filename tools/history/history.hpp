// SPDX-License-Identifier: Apache-2.0
// What the tool learns about each block from run to run, by its design name: how long its last
// flow call took, its peak memory, and the parts of its last cache key. Kept as .ninja_log is
// beside a build: a file of JSON lines, one record appended per flow call in one write on a
// descriptor opened with O_APPEND, so that several runs may share it; a later line's fields
// override an earlier one's. When the file holds many more lines than names, or a damaged line,
// it is written again whole (a temporary file renamed over it), under an exclusive flock that
// every appender waits for (an appender that finds the file replaced appends to the new one).
#ifndef MORVALEN_TOOLS_HISTORY_HISTORY_HPP
#define MORVALEN_TOOLS_HISTORY_HISTORY_HPP

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvalen::synth::history {

// The file's name in the run's folder (-C), or in the cache's folder with --cache.
inline constexpr const char* kFileName = ".morvalen-history";

// What a cache key was made of, each part by its digest (hex): the entries of the description
// as the block library read them ("ctor_params[0] \"Coeffs\""), the plug-in's and the flow's
// bytes, the salt.
struct KeyParts {
  std::vector<std::pair<std::string, std::string>> entries;  // label, digest; in reading order
  std::string plugin;
  std::string flow;
  std::string salt;
  bool stored = false;  // the flow succeeded, and its result went to the cache
  friend bool operator==(const KeyParts&, const KeyParts&) = default;
};

struct Record {
  std::optional<double> seconds;      // the last flow call's time
  std::optional<std::uint64_t> peak;  // its peak memory, bytes
  std::optional<KeyParts> key;
  friend bool operator==(const Record&, const Record&) = default;
};

// A record as one line of JSON, without its newline; and read back (none for a damaged line).
std::string recordLine(const std::string& designName, const Record& record);
std::optional<std::pair<std::string, Record>> parseRecordLine(std::string_view line);

class History {
 public:
  History() = default;  // empty, kept nowhere
  // Reads the file at `path`; a missing one is empty. Never throws for I/O: a file that cannot
  // be read or holds damaged lines gives `warning()`, its good lines are kept, and it is
  // written again at compact().
  explicit History(std::string path);

  const std::string& path() const { return path_; }
  const std::string& warning() const { return warning_; }
  const Record* find(const std::string& designName) const;
  const std::map<std::string, Record, std::less<>>& records() const { return records_; }
  // The largest peak of any record, if any.
  std::optional<std::uint64_t> largestPeak() const;

  // Adds the record's fields to the design's, in memory and in the file; an empty message, or
  // why the file could not be written (the record is then kept in memory only).
  std::string add(const std::string& designName, const Record& record);
  // Writes the file again whole when it holds a damaged line or many more lines than records:
  // what other runs appended meanwhile is read first and kept. An empty message, or why not.
  std::string compact();

 private:
  std::string path_;
  std::string warning_;
  std::map<std::string, Record, std::less<>> records_;
  size_t lines_ = 0;
  bool damaged_ = false;
};

// Adds `from`'s fields to `into`.
void merge(Record& into, const Record& from);

// Writes `records` to `path` as a new file, unless a file is there already: of several runs
// that try at once, one writes it and every one reads the same. An empty message, or why not.
std::string writeIfAbsent(const std::string& path,
                          const std::map<std::string, Record, std::less<>>& records);

}  // namespace morvalen::synth::history

#endif
