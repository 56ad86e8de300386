// SPDX-License-Identifier: Apache-2.0
#include "output/messages.hpp"

#include <filesystem>
#include <iostream>

#include "text/text.hpp"

namespace morvalen::synth {
namespace {

constexpr std::string_view kProgram = "morvalen-synth: ";

}  // namespace

std::string resultLine(const InstanceResult& result, const std::string& directory) {
  switch (result.outcome) {
    case Outcome::Synthesised: {
      std::string line = result.label + ": synthesised as " + printable(result.designName);
      for (const std::string& file : result.designFiles)
        (line += ", design file ") += printable((std::filesystem::path(directory) / file).string());
      return line;
    }
    case Outcome::Failed: return result.label + ": failed: " + result.reason;
    case Outcome::Readable: return result.label + ": reads correctly as " + printable(result.designName);
    case Outcome::Refused:
    case Outcome::Unreadable: break;
  }
  return result.label + ": " + result.reason;
}

std::string warningLine(const InstanceResult& result, const Warning& warning) {
  return result.label + ": warning: " + warning.text;
}

void Messages::instance(const InstanceResult& result) {
  if (result.outcome == Outcome::Refused) {
    faultLine(resultLine(result, directory_));
    return;
  }
  if (quiet_) return;
  std::cerr << resultLine(result, directory_) << '\n';
  for (const Warning& warning : result.warnings) std::cerr << warningLine(result, warning) << '\n';
}

void Messages::problem(const std::string& line) { faultLine(std::string(kProgram) + line); }

void Messages::note(const std::string& line) {
  if (!quiet_) error(line);
}

void Messages::error(const std::string& line) { std::cerr << kProgram << line << '\n'; }

void Messages::faultLine(const std::string& line) {
  if (++problems_ <= kShownProblems) std::cerr << line << '\n';
}

void Messages::flushProblems() {
  if (problems_ > kShownProblems)
    error("... and " + std::to_string(problems_ - kShownProblems) + " more like these");
  problems_ = 0;
}

}  // namespace morvalen::synth
