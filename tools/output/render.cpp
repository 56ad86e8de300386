// SPDX-License-Identifier: Apache-2.0
#include "output/render.hpp"

namespace morvalen::synth {
namespace {

// `first` is the place of this file's first piece among those of the whole run, while a text's
// firstInstance counts within its file.
void reserialise(const ScannedFile& file, const RenderedPieces& pieces, size_t first, bool pretty,
                 Destination& out) {
  const auto piece = [&](size_t i) { return pieces[first + i]; };
  for (const JsonText& text : file.texts) {
    if (!text.isArray) {
      out.write(piece(text.firstInstance));
      out.write("\n");
      continue;
    }
    // An empty array comes out as "[]" in either style, with no line break inside.
    out.write(text.instanceCount == 0 ? "[" : pretty ? "[\n  " : "[");
    for (size_t i = text.firstInstance; i < text.firstInstance + text.instanceCount; ++i) {
      if (i > text.firstInstance) out.write(pretty ? ",\n  " : ",");
      std::string_view lines = piece(i);
      // Puts two spaces after each newline within a piece, so its later lines line up under its
      // first. Compact output skips the loop and writes the piece whole.
      for (size_t newline; pretty && (newline = lines.find('\n')) != std::string_view::npos;) {
        out.write(lines.substr(0, newline + 1));
        out.write("  ");
        lines.remove_prefix(newline + 1);
      }
      out.write(lines);
    }
    out.write(text.instanceCount == 0 || !pretty ? "]\n" : "\n]\n");
  }
}

}  // namespace

void RenderedPieces::add(std::string& piece) {
  // Blocks are strings on the heap: moving them as blocks_ grows leaves their bytes in place.
  if (piece.size() >= kBlockSize / 4) {
    blocks_.push_back(std::move(piece));
    pieces_.emplace_back(blocks_.back());
    piece = std::string();
    return;
  }
  // A piece goes in only if it fits the spare capacity: growing the string would move its bytes
  // and leave the earlier views dangling. A new block always has room, as pieces here are under a
  // quarter of its size.
  if (open_ == blocks_.size() || blocks_[open_].capacity() - blocks_[open_].size() < piece.size()) {
    open_ = blocks_.size();
    blocks_.emplace_back().reserve(kBlockSize);
  }
  std::string& block = blocks_[open_];
  const size_t at = block.size();
  block.append(piece);
  pieces_.emplace_back(block.data() + at, piece.size());
  piece.clear();
}

void writeFiles(const std::vector<ScannedFile>& files, const RenderedPieces& pieces,
                OutputStyle style, Destination& out) {
  size_t first = 0;
  for (const ScannedFile& file : files) {
    const OutputFormat& format = outputFormat(style);
    if (format.spliced)
      spliceFile(
          file, [&](size_t i) { return pieces[first + i]; },
          [&](std::string_view bytes) { out.write(bytes); });
    else
      reserialise(file, pieces, first, format.indented, out);
    // After a file with 3 instances the next one's pieces start at 3, so the pieces must have been
    // added in file order, one per instance.
    first += file.instances.size();
  }
}

}  // namespace morvalen::synth
