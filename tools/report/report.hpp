// SPDX-License-Identifier: Apache-2.0
// The run's page: one self-contained HTML page about a run, whose script draws it from the run's
// JSON. It records each instance's result as the run made it, with what the page shows beside
// it; it classifies nothing itself.
#ifndef MORVALEN_TOOLS_REPORT_REPORT_HPP
#define MORVALEN_TOOLS_REPORT_REPORT_HPP

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/input.hpp"
#include "input/numbers.hpp"
#include "run/result.hpp"

namespace morvalen::synth {

// What the summary says about the run as a whole.
struct RunFacts {
  std::string mode = "synthesis";  // what the run did to each instance
  std::string version;
  std::string time;  // when the run started, UTC, ISO 8601
  std::string plugin;
  std::optional<std::string> flow;       // the flow library the plug-in loaded
  std::string directory;                 // -C as given, "" for the current folder
};

class ReportPage {
 public:
  // `pagePath` is where the page goes, as given; the links of the page are made relative to its
  // folder. Both it and `facts.directory` are taken from the current folder, now.
  ReportPage(RunFacts facts, const std::string& pagePath);

  // Records one instance's result, with its class and what the block library reads of its
  // description (in `file`), and the first design file the flow was seen to write (below
  // `facts.directory`), its link taken now. Throws std::bad_alloc only.
  void record(const InstanceResult& result, const ScannedFile& file, const InstanceText& instance);

  // The page, whole: the run's JSON (the summary and a line of the table for each row), then
  // what the block library read of each row, in elements of about kReadingsPerElement bytes
  // that the page parses only when a row in them is opened. Throws std::runtime_error when the
  // run's JSON cannot be written.
  std::string page() const;

  static constexpr size_t kReadingsPerElement = 256 * 1024;

 public:
  // What the page shows of a class beside its rows, as JSON text.
  struct BlockFacts {
    std::string className;
    std::string json;
  };

 private:
  struct Row {
    Outcome outcome = Outcome::Failed;
    Cause cause = Cause::None;
    std::string label;
    std::string reason;
    std::string className;                  // empty: none given as a string
    std::string designName;                 // synthesised only
    std::string designFile;                 // as the terminal shows it; empty: none written
    std::string designFileLink;             // relative to the page's folder, percent-encoded
    std::string reading;  // JSON: what the block library read (see readingOf), or empty
    std::vector<Warning> warnings;          // in the document's order
    double seconds = 0;                     // how long its work took
    std::string ended;                      // how a worker ended it, when it did: the reason's kind
    CapturedOutput output;                  // what the flow printed
    std::string logFileLink;                // relative to the page's folder, percent-encoded
    bool cached = false;  // its result came from the cache
  };

  // A file of the run as a link from the page's folder.
  std::string linkOf(const std::filesystem::path& file) const;

  // The readings in elements: the first row of each.
  std::vector<size_t> readingElements() const;
  std::string runJson(const std::vector<size_t>& readingElements) const;

  RunFacts facts_;
  std::filesystem::path pageFolder_;
  std::filesystem::path workFolder_;  // where the flow worked: the files' paths start there
  std::vector<Row> rows_;
  std::vector<BlockFacts> blocks_;
};

// The current time as UTC ISO 8601, to the second.
std::string utcNow();

// The path the dynamic loader loaded the library `soname` from, if it is loaded.
std::optional<std::string> loadedLibraryPath(const char* soname);

}  // namespace morvalen::synth

#endif
