// SPDX-License-Identifier: Apache-2.0
// Texts from the input as the tool shows them in its messages.
#ifndef MORVALEN_TOOLS_TEXT_TEXT_HPP
#define MORVALEN_TOOLS_TEXT_TEXT_HPP

#include <cstddef>
#include <string>
#include <string_view>

#include "common/utf8.hpp"

namespace morvalen::synth {

// utf8SequenceLength and printable: common/utf8.hpp.
using morvalen::printable;
using morvalen::utf8SequenceLength;

// `text` in double quotes for a message line: '"' and '\' written as \" and \\, the rest as
// printable writes it, so that where the quoted text ends is never in doubt.
std::string inDoubleQuotes(std::string_view text);

}  // namespace morvalen::synth

#endif
