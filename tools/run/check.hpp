// SPDX-License-Identifier: Apache-2.0
// --check: an instance taken through everything the plug-in does short of the flow, with the
// tables and reading code compiled into the tool. Loads no library, calls no entry point and
// writes nothing.
#ifndef MORVALEN_TOOLS_RUN_CHECK_HPP
#define MORVALEN_TOOLS_RUN_CHECK_HPP

#include "run/runner.hpp"

namespace morvalen::synth {

// Readable with its design name, or Unreadable with "refused: REASON" or "conversion error:
// REASON"; the planned instance's block is set (catalogueResolver).
class CheckTask : public InstanceTask {
 public:
  bool succeeded(const InstanceResult& result) const override {
    return result.outcome == Outcome::Readable;
  }
  InstanceResult run(const Plan& plan, const PlannedInstance& planned) const override;
};

}  // namespace morvalen::synth

#endif
