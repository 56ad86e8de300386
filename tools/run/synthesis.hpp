// SPDX-License-Identifier: Apache-2.0
// The synthesis of one instance: its text parsed into a document of its own, sized to it, the
// entry point called as the design tool calls it, and what came of it as an InstanceResult.
#ifndef MORVALEN_TOOLS_RUN_SYNTHESIS_HPP
#define MORVALEN_TOOLS_RUN_SYNTHESIS_HPP

#include "run/piece.hpp"
#include "run/plugin_library.hpp"
#include "run/runner.hpp"

namespace morvalen::synth {

// The design file the flow writes for the instance, if it writes one: "morvalen/DESIGN.json",
// relative to the folder the flow runs in.
std::string designFileOf(const ScannedFile& file, const InstanceText& instance);

// Synthesises a planned instance through its entry point, in the current folder. The result's
// `written` is what the output holds for it: as written, the members the entry point appended
// (",\"synth_info\":{...}") when it answered 0, else nothing; re-serialised, the whole
// description. Exceptions of the entry point become a failed result, except std::bad_alloc,
// which passes, as it does when the tool's own memory runs out. The warnings come from the
// tables compiled into the tool; `strict`: an instance with a warning fails without a call of
// its entry point.
class SynthesisTask : public InstanceTask {
 public:
  // `flowFailure`: see PluginLibrary::flowFailure.
  SynthesisTask(OutputStyle style, FlowFailure flowFailure, bool strict = false)
      : style_(style), flowFailure_(flowFailure), strict_(strict) {}

  bool succeeded(const InstanceResult& result) const override {
    return result.outcome == Outcome::Synthesised;
  }
  InstanceResult run(const Plan& plan, const PlannedInstance& planned) const override;

 private:
  OutputStyle style_;
  FlowFailure flowFailure_;
  bool strict_;
};

}  // namespace morvalen::synth

#endif
