// SPDX-License-Identifier: Apache-2.0
#include "run/check.hpp"

#include <chrono>

#include <rapidjson/document.h>

#include "explain/explain.hpp"
#include "explain/warnings.hpp"
#include "input/numbers.hpp"
#include "text/json_memory.hpp"

namespace morvalen::synth {

std::string strictReason(const std::vector<Warning>& warnings) {
  // A single warning reads "its warning as an error", without the number. run() calls this only
  // with a list that is not empty.
  const size_t count = warnings.size();
  return "--strict counts its " + (count == 1 ? std::string("warning as an error")
                                              : std::to_string(count) + " warnings as errors");
}

InstanceResult CheckTask::run(const Plan& plan, const PlannedInstance& planned) const {
  const auto start = std::chrono::steady_clock::now();
  const ScannedFile& file = plan.fileOf(planned);
  const InstanceText& instance = plan.textOf(planned);
  // The document the plug-in would get, on a parse stack that reports exhaustion.
  DescriptionDocument description;
  std::string text;
  parseInstance(sourceOf(file, instance), text, description, nullptr);
  rapidjson::Document design;
  // The verdict and `design` both go on to warningsOf, so explain has to run first.
  const Verdict verdict = explain(description, *planned.block, design);
  InstanceResult result;
  result.label = instanceLabel(file, instance);
  // Warnings are gathered before the verdict is sorted out: the strict case depends on them, and a
  // refused instance carries its warnings too.
  result.warnings = warningsOf(description, *planned.block, verdict, design);
  switch (verdict.kind) {
    case Verdict::Kind::Readable:
      // Under strict, a readable description with warnings leaves by this branch, so its design
      // name stays unset and succeeded() is false.
      if (strict_ && !result.warnings.empty()) {
        result.outcome = Outcome::Unreadable;
        result.cause = Cause::Description;
        result.reason = "refused: " + strictReason(result.warnings);
        break;
      }
      result.outcome = Outcome::Readable;
      result.designName = verdict.designName;
      break;
    case Verdict::Kind::Refused:
      result.outcome = Outcome::Unreadable;
      result.cause = Cause::Description;
      result.reason = "refused: " + verdict.text;
      break;
    case Verdict::Kind::ConversionError:
      result.outcome = Outcome::Unreadable;
      result.cause = Cause::Description;
      result.reason = "conversion error: " + verdict.text;
      break;
  }
  // The time covers parsing, explaining and collecting warnings, on a steady clock that changes to
  // the system time do not disturb.
  result.elapsed = std::chrono::steady_clock::now() - start;
  return result;
}

}  // namespace morvalen::synth
