// SPDX-License-Identifier: Apache-2.0
// The JSON the run writes: each FILE's bytes with every instance's piece inserted, or its
// descriptions re-serialised, one file after another.
#ifndef MORVALEN_TOOLS_OUTPUT_RENDER_HPP
#define MORVALEN_TOOLS_OUTPUT_RENDER_HPP

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "input/input.hpp"
#include "output/destination.hpp"
#include "run/piece.hpp"

namespace morvalen::synth {

// What the output holds for each instance, in order, in blocks that never move: no piece is
// copied again as the store grows, and a large one keeps the string it was made in.
class RenderedPieces {
 public:
  // Takes `piece`; leaves it empty.
  void add(std::string& piece);
  std::string_view operator[](size_t i) const { return pieces_[i]; }
  size_t size() const { return pieces_.size(); }

 private:
  static constexpr size_t kBlockSize = 1 << 20;
  std::vector<std::string> blocks_;
  size_t open_ = 0;  // the block small pieces go to; none when equal to blocks_.size()
  std::vector<std::string_view> pieces_;
};

// Writes every file's output to `out`, the pieces of its instances taken in order: as written,
// the file's bytes with each piece inserted at its instance's insertAt and a newline at the
// end when the file does not end with one (so that files written one after another still form
// a stream of JSON texts); re-serialised, each text's descriptions, an array's one per element.
void writeFiles(const std::vector<ScannedFile>& files, const RenderedPieces& pieces,
                OutputStyle style, Destination& out);

}  // namespace morvalen::synth

#endif
