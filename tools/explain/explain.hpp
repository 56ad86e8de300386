// SPDX-License-Identifier: Apache-2.0
// Why an instance would not be synthesised, told from the plug-in's own tables and reading code
// (morvalen_blocks), compiled into the tool: the explanation runs what the plug-in runs.
#ifndef MORVALEN_TOOLS_EXPLAIN_EXPLAIN_HPP
#define MORVALEN_TOOLS_EXPLAIN_EXPLAIN_HPP

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "common/catalogue.hpp"
#include "common/refusal.hpp"

namespace morvalen::synth {

struct Verdict {
  enum class Kind {
    Readable,         // the entry point would hand the flow a design
    Refused,          // it would answer 1 without calling the flow
    ConversionError,  // it would raise std::invalid_argument or std::out_of_range
  };
  Kind kind = Kind::Readable;
  // Readable: the design name, printable; otherwise the reason (names the list, the position,
  // the name and what to fix), printable.
  std::string text;
  std::string designName;  // Readable: the design name as the reader makes it
  Refusal refusal;  // views of the description: valid while it lives
};

// Takes `description` through everything the block's entry point does short of the flow:
// reading, the fields the block fixes, and the design document, which is left in `design`.
// Writes nothing and calls no flow; std::bad_alloc passes.
// When `read` is given, every parameter entry the reader took is added to it, in order.
Verdict explain(const rapidjson::Value& description, const CatalogueEntry& block,
                rapidjson::Document& design, std::vector<ReadEntry>* read = nullptr);

// As explain, reading as fast as the plug-in reads, without the reason: the kind and, when
// readable, the design name; `text` and `refusal` stay empty.
Verdict verdictWithoutReason(const rapidjson::Value& description, const CatalogueEntry& block,
                             rapidjson::Document& design);

// The message for a refusal of a description of `block`.
std::string refusalReason(const Refusal& refusal, const CatalogueEntry& block);

// What a class name given on the command line (--describe, --schema) names: the block of that
// whole name, or of the last part of one ("FirSrSym") when one block alone ends in it; else no
// block and the message, with the closest names (unknownClassMessage).
struct ClassLookup {
  const CatalogueEntry* block = nullptr;
  std::string error;
};
ClassLookup lookUpClass(std::string_view name);

// "unknown class X; did you mean "tq::morvalen::fir::FirSrSym"? (morvalen-synth --list shows
// the classes)": the message about a class no block has, printable.
std::string unknownClassMessage(std::string_view name);

// Of `count` names, the places of those closest to a name of `length` characters, by the
// distances `distanceOf(place)` gives: every one at the least distance, in order, within 1 edit
// for a name of up to four characters and 2 for a longer one; none when none is that close.
std::vector<size_t> closestNames(size_t length, size_t count,
                                 const std::function<size_t(size_t)>& distanceOf);

// The distance between two names, counting a change of letter case as no edit: insertions,
// deletions, substitutions and swaps of neighbours (the optimal-string-alignment distance).
size_t editDistance(std::string_view a, std::string_view b);

}  // namespace morvalen::synth

#endif
