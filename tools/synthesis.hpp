// SPDX-License-Identifier: Apache-2.0
// The synthesis of one instance: its text parsed into a document of its own, sized to it, the
// entry point called as the design tool calls it, and what the output needs of the result.
#ifndef MORVALEN_TOOLS_SYNTHESIS_HPP
#define MORVALEN_TOOLS_SYNTHESIS_HPP

#include <string>
#include <string_view>
#include <vector>

#include <morvalen/morvalen_ip.h>

#include "input.hpp"
#include "instance_report.hpp"
#include "plugin_library.hpp"

namespace morvalen::synth {

enum class OutputStyle {
  AsWritten,  // the input's bytes, "synth_info" inserted before each closing brace
  Pretty,     // every instance re-serialised, indented by two
  Compact,    // every instance re-serialised on one line
};

struct SynthesisSettings {
  OutputStyle style = OutputStyle::AsWritten;
  std::string directory;            // where the flow runs, as the user gave it ("" for here)
  FlowFailure flowFailure = nullptr;  // see PluginLibrary::flowFailure; also tells the stand-in
};

// What the output holds for each instance, in order, in blocks that never move: no piece is
// copied again as the store grows, and a large one keeps the string it was made in.
class RenderedPieces {
 public:
  // Takes `piece`; leaves it empty, with its capacity when it was copied.
  void add(std::string& piece);
  std::string_view operator[](size_t i) const { return pieces_[i]; }
  size_t size() const { return pieces_.size(); }

 private:
  static constexpr size_t kBlockSize = 1 << 20;
  std::vector<std::string> blocks_;
  size_t open_ = 0;  // the block small pieces go to; none when equal to blocks_.size()
  std::vector<std::string_view> pieces_;
};

// Synthesises `instance`, an object of `file` that the tool accepted, through `entryPoint`.
// Appends to `rendered` what the output holds for it: as written, the members the entry point
// appended (",\"synth_info\":{...}") when it answered 0; re-serialised, the whole description.
// Exceptions of the entry point become a failed report, except std::bad_alloc, which passes, as
// it does when the tool's own memory runs out.
InstanceReport synthesise(const ScannedFile& file, const InstanceText& instance,
                          MorvalenEntryPoint entryPoint, const SynthesisSettings& settings,
                          std::string& rendered);

}  // namespace morvalen::synth

#endif
