// SPDX-License-Identifier: Apache-2.0
// What the output holds for one instance, made while its document is at hand.
#ifndef MORVALEN_TOOLS_RUN_PIECE_HPP
#define MORVALEN_TOOLS_RUN_PIECE_HPP

#include <string>

#include <rapidjson/document.h>

#include "input/numbers.hpp"

namespace morvalen::synth {

enum class OutputStyle {
  AsWritten,  // the input's bytes, "synth_info" inserted before each closing brace
  Pretty,     // every instance re-serialised, indented by two
  Compact,    // every instance re-serialised on one line
};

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
