// SPDX-License-Identifier: Apache-2.0
// --check: an instance taken through everything the plug-in does short of the flow, with the
// tables and reading code compiled into the tool. Loads no library, calls no entry point and
// writes nothing.
#ifndef MORVALEN_TOOLS_RUN_CHECK_HPP
#define MORVALEN_TOOLS_RUN_CHECK_HPP

#include "run/runner.hpp"

namespace morvalen::synth {

// Readable with its design name, or Unreadable with "refused: REASON" or "conversion error:
// REASON", with the warnings about it; the planned instance's block is set (catalogueResolver).
// `strict`: an instance with a warning is Unreadable too.
class CheckTask : public InstanceTask {
 public:
  explicit CheckTask(bool strict = false) : strict_(strict) {}
  bool succeeded(const InstanceResult& result) const override {
    return result.outcome == Outcome::Readable;
  }
  InstanceResult run(const Plan& plan, const PlannedInstance& planned) const override;

 private:
  bool strict_;
};

// The reason of an instance that --strict stops for its warnings: "--strict counts its 2
// warnings as errors".
std::string strictReason(const std::vector<Warning>& warnings);

}  // namespace morvalen::synth

#endif
