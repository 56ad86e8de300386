// SPDX-License-Identifier: Apache-2.0
// The message lines on standard error: one per instance, "LABEL: what happened", followed by a
// line per warning about it, the lines about input faults, of which a run shows a bounded
// number, and the lines about the run.
#ifndef MORVALEN_TOOLS_OUTPUT_MESSAGES_HPP
#define MORVALEN_TOOLS_OUTPUT_MESSAGES_HPP

#include <cstddef>
#include <ostream>
#include <string>

#include "run/result.hpp"

namespace morvalen::synth {

// "LABEL: synthesised as DESIGN[, from the cache][, design file PATH][, log PATH]", "LABEL:
// failed: REASON[; last output: "LINE"...][; log PATH]", "LABEL: reads correctly as DESIGN" or
// "LABEL: REASON"; a design file's or log's path is below `directory` (-C as given, "" for the
// current folder).
std::string resultLine(const InstanceResult& result, const std::string& directory);

// A line kept below the message lines on a terminal (the progress): erased for each message
// line and drawn again after it.
class StatusLine {
 public:
  virtual ~StatusLine() = default;
  virtual void hide() = 0;
  virtual void show() = 0;
};
// "LABEL: warning: TEXT", about the instance of `result`.
std::string warningLine(const InstanceResult& result, const Warning& warning);

class Messages {
 public:
  static constexpr size_t kShownProblems = 20;

  // -q hides the lines of the instances that succeed (and their warnings) and the run's notes,
  // never a failure, a fault or an error. The lines go to `stream` (the command line's standard
  // error).
  Messages(std::ostream& stream, bool quiet, std::string directory)
      : stream_(stream), quiet_(quiet), directory_(std::move(directory)) {}

  // Its line and its warnings' lines; a Refused one counts as a fault line.
  void instance(const InstanceResult& result);
  // "LABEL: TEXT", more about the instance of `result` (hidden by -q).
  void about(const InstanceResult& result, const std::string& text);
  void problem(const std::string& line);  // an input fault, not about one instance
  void note(const std::string& line);     // a line about the run (hidden by -q)
  void error(const std::string& line);    // a line about the run, always shown
  // Says how many fault lines were not shown, if any, and starts counting again.
  void flushProblems();
  // The lines go above `status` from now on (none: nothing below them).
  void keepBelow(StatusLine* status) { status_ = status; }

 private:
  void faultLine(const std::string& line);
  void say(const std::string& line);

  std::ostream& stream_;
  bool quiet_;
  std::string directory_;
  size_t problems_ = 0;
  StatusLine* status_ = nullptr;
};

}  // namespace morvalen::synth

#endif
