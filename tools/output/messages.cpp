// SPDX-License-Identifier: Apache-2.0
#include "output/messages.hpp"

#include <filesystem>

#include "text/text.hpp"

namespace morvalen::synth {
namespace {

constexpr std::string_view kProgram = "morvalen-synth: ";

// An empty directory leaves the file's path as it is, and an absolute file path replaces the
// directory, as the path's / operator does.
std::string below(const std::string& directory, const std::string& file) {
  return printable((std::filesystem::path(directory) / file).string());
}

// Where the flow's output is kept, or why it is not.
std::string logText(const CapturedOutput& output, const std::string& directory) {
  // Both can be set: the log is then named with its problem in brackets. With neither the text is
  // empty, and the callers leave out the separator too.
  if (!output.logFile.empty())
    return "log " + below(directory, output.logFile) +
           (output.logProblem.empty() ? "" : " (" + output.logProblem + ")");
  if (!output.logProblem.empty()) return "its output is not kept: " + output.logProblem;
  return {};
}

}  // namespace

std::string resultLine(const InstanceResult& result, const std::string& directory) {
  switch (result.outcome) {
    case Outcome::Synthesised: {
      std::string line = result.label + ": synthesised as " + printable(result.designName);
      if (result.fromCache) line += ", from the cache";
      for (const std::string& file : result.designFiles)
        (line += ", design file ") += below(directory, file);
      if (const std::string log = logText(result.output, directory); !log.empty())
        (line += ", ") += log;
      return line;
    }
    case Outcome::Failed: {
      // With the reason "exit 1" and two last lines the result is: a: failed: exit 1; last output:
      // "x" "y"; log PATH.
      std::string line = result.label + ": failed: " + result.reason;
      for (size_t i = 0; i < result.output.lastLines.size(); ++i)
        (line += i == 0 ? "; last output: " : " ") += inDoubleQuotes(result.output.lastLines[i]);
      if (const std::string log = logText(result.output, directory); !log.empty())
        (line += "; ") += log;
      return line;
    }
    case Outcome::Readable:
      return result.label + ": reads correctly as " + printable(result.designName);
    // These two have nothing but a reason to show, so they share the plain line after the switch.
    case Outcome::Refused:
    case Outcome::Unreadable:
      break;
  }
  return result.label + ": " + result.reason;
}

std::string warningLine(const InstanceResult& result, const Warning& warning) {
  return result.label + ": warning: " + warning.message + " [" + warning.code + ']';
}

// A refused instance goes through faultLine(), so it is shown even with -q but counts towards the
// bound, and its warnings are not printed.
void Messages::instance(const InstanceResult& result) {
  if (result.outcome == Outcome::Refused) {
    faultLine(resultLine(result, directory_));
    return;
  }
  const bool succeeded =
      result.outcome == Outcome::Synthesised || result.outcome == Outcome::Readable;
  // Returning here drops the warnings with the line; those of a failed instance are still shown
  // with -q.
  if (quiet_ && succeeded) return;
  say(resultLine(result, directory_));
  for (const Warning& warning : result.warnings) say(warningLine(result, warning));
}

void Messages::about(const InstanceResult& result, const std::string& text) {
  if (!quiet_) say(result.label + ": " + text);
}

// Shares its count with the refused instances: kShownProblems bounds the two together.
void Messages::problem(const std::string& line) { faultLine(std::string(kProgram) + line); }

void Messages::note(const std::string& line) {
  if (!quiet_) error(line);
}

void Messages::error(const std::string& line) { say(std::string(kProgram) + line); }

void Messages::faultLine(const std::string& line) {
  // Counts the lines it does not show as well, since flushProblems() needs the total: of 23
  // faults, 20 are shown and "3 more like these" are reported.
  if (++problems_ <= kShownProblems) say(line);
}

// The one place that writes to the stream. The status line has to be erased first, or the message
// would start on the same row as it, and is drawn again once the newline has moved below.
void Messages::say(const std::string& line) {
  if (status_ != nullptr) status_->hide();
  stream_ << line << '\n';
  if (status_ != nullptr) status_->show();
}

// Goes through error(), not faultLine(), which would count the summary as a fault and hide it,
// being past the bound.
void Messages::flushProblems() {
  if (problems_ > kShownProblems)
    error("... and " + std::to_string(problems_ - kShownProblems) + " more like these");
  problems_ = 0;
}

}  // namespace morvalen::synth
