// SPDX-License-Identifier: Apache-2.0
// What the output holds for one instance, made while its document is at hand.
#ifndef MORVALEN_TOOLS_RUN_PIECE_HPP
#define MORVALEN_TOOLS_RUN_PIECE_HPP

#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "input/numbers.hpp"

namespace morvalen::synth {

enum class OutputStyle {
  AsWritten,  // the input's bytes, "synth_info" inserted before each closing brace
  Pretty,     // every instance re-serialised, indented by two
  Compact,    // every instance re-serialised on one line
};

// A format of the JSON output: all that differs between formats is a row of outputFormats() (and
// its OutputStyle, the identity that travels to the workers and into the cache's keys); its
// option (--pretty) is made from the row.
struct OutputFormat {
  OutputStyle style = OutputStyle::AsWritten;
  std::string_view option;  // its option's long name; empty for the default
  std::string_view help;    // the option's help line
  bool spliced = true;      // the input's bytes kept, each piece inserted; else re-serialised
  bool indented = false;    // re-serialised with an indent of two

  // Appends what the output holds for an instance to `piece`: spliced, the members from `parsed`
  // on of a synthesised one (nothing for another); re-serialised, the whole description, its
  // first `parsed` members with their numbers as `numbers` hold them (parsed with them kept:
  // !spliced).
  void appendPiece(const rapidjson::Value& description, rapidjson::SizeType parsed,
                   const NumberTexts& numbers, bool synthesised, std::string& piece) const;
};

// Every format, the default (as written) first.
const std::vector<OutputFormat>& outputFormats();
const OutputFormat& outputFormat(OutputStyle style);

// Appends "NAME":VALUE for each member from `first` on, compact, each after a comma unless it
// is the object's first.
void appendMembers(const rapidjson::Value& description, rapidjson::SizeType first,
                   std::string& piece);

// Appends the whole description in `style` (Pretty or Compact). Its first `parsed` members are
// those read from the input, whose numbers are written as `numbers` hold them, in order.
void appendWhole(const rapidjson::Value& description, rapidjson::SizeType parsed,
                 const NumberTexts& numbers, OutputStyle style, std::string& piece);

}  // namespace morvalen::synth

#endif
