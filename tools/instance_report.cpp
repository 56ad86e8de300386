// SPDX-License-Identifier: Apache-2.0
#include "instance_report.hpp"

#include <iostream>

#include "text.hpp"

namespace morvalen::synth {
namespace {

constexpr std::string_view kProgram = "morvalen-synth: ";

}  // namespace

// The text index is stored from 0 but shown from 1, while the array position is shown from 0. The
// second text of a.json, element 2, named x, gives "a.json#2[2] x".
std::string instanceLabel(const ScannedFile& file, const InstanceText& instance) {
  std::string label = file.label;
  // Appended piece by piece: a literal + a temporary string draws a false -Wrestrict at -O3.
  if (instance.text > 0) (label += '#') += std::to_string(instance.text + 1);
  if (instance.inArray) ((label += '[') += std::to_string(instance.position)) += ']';
  if (instance.hasName) (label += ' ') += printable(file.nameOf(instance));
  return label;
}

std::string reportLine(const InstanceReport& report) {
  switch (report.outcome) {
    case Outcome::Synthesised: return report.label + ": synthesised as " + report.reason;
    case Outcome::Failed: return report.label + ": failed: " + report.reason;
    case Outcome::Readable: return report.label + ": reads correctly as " + report.reason;
    // These two outcomes share the plain form after the switch. With no default case, compilers
    // can warn when a new Outcome is not handled.
    case Outcome::Refused:
    case Outcome::Unreadable: break;
  }
  return report.label + ": " + report.reason;
}

void Reporter::instance(const InstanceReport& report) {
  // Tested before quiet_, so refusals are shown under -q as well, within the limit on fault lines.
  if (report.outcome == Outcome::Refused)
    faultLine(reportLine(report));
  else if (!quiet_)
    std::cerr << reportLine(report) << '\n';
}

void Reporter::problem(const std::string& line) { faultLine(std::string(kProgram) + line); }

void Reporter::note(const std::string& line) {
  if (!quiet_) error(line);
}

void Reporter::error(const std::string& line) { std::cerr << kProgram << line << '\n'; }

void Reporter::faultLine(const std::string& line) {
  // Counts a line even when it is not shown: after 25 faults 20 lines are out and flushProblems()
  // reports 5 more.
  if (++problems_ <= kShownProblems) std::cerr << line << '\n';
}

void Reporter::flushProblems() {
  if (problems_ > kShownProblems)
    error("... and " + std::to_string(problems_ - kShownProblems) + " more like these");
  // The next batch of faults gets its own allowance of shown lines.
  problems_ = 0;
}

}  // namespace morvalen::synth
