// SPDX-License-Identifier: Apache-2.0
// The one way an instance's outcome is told: a line "LABEL: what happened", and the lines about
// input faults, of which a run shows a bounded number.
#ifndef MORVALEN_TOOLS_INSTANCE_REPORT_HPP
#define MORVALEN_TOOLS_INSTANCE_REPORT_HPP

#include <cstddef>
#include <string>
#include <string_view>

#include "input.hpp"

namespace morvalen::synth {

enum class Outcome {
  Synthesised,  // the entry point answered 0
  Failed,       // it answered otherwise or raised a conversion error
  Refused,      // the tool refused the instance before any synthesis (an input fault)
  Readable,     // --check: the plug-in would hand the flow a design
  Unreadable,   // --check: the plug-in would refuse it or raise a conversion error
};

struct InstanceReport {
  std::string label;  // from instanceLabel
  Outcome outcome = Outcome::Failed;
  // Synthesised: the design, then ", design file PATH" when the file is there; Readable: the
  // design; otherwise why. Printable already.
  std::string reason;
};

// "FILE", "#N" for the N-th JSON text of the file from the second on, "[I]" for an element of
// a root array, then " NAME" when the instance has a string "instance_name". Printable.
std::string instanceLabel(const ScannedFile& file, const InstanceText& instance);

// "LABEL: synthesised as REASON", "LABEL: failed: REASON", "LABEL: reads correctly as REASON"
// or "LABEL: REASON".
std::string reportLine(const InstanceReport& report);

// Where the lines go (standard error, "morvalen-synth: " before the lines not about one
// instance). Fault lines are shown up to a limit, then counted; -q hides only the instance
// lines of a synthesis.
class Reporter {
 public:
  static constexpr size_t kShownProblems = 20;

  explicit Reporter(bool quiet) : quiet_(quiet) {}

  void instance(const InstanceReport& report);  // a Refused one counts as a fault line
  void problem(const std::string& line);        // an input fault, not about one instance
  void note(const std::string& line);           // a line about the run (hidden by -q)
  void error(const std::string& line);          // a line about the run, always shown
  // Says how many fault lines were not shown, if any, and starts counting again.
  void flushProblems();

 private:
  void faultLine(const std::string& line);

  bool quiet_;
  size_t problems_ = 0;
};

}  // namespace morvalen::synth

#endif
