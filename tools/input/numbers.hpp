// SPDX-License-Identifier: Apache-2.0
// An instance's text, read once by the scanner, parsed into a document again: every number a
// number for the plug-in, whatever its size, and its text kept so the output repeats it exactly.
#ifndef MORVALEN_TOOLS_INPUT_NUMBERS_HPP
#define MORVALEN_TOOLS_INPUT_NUMBERS_HPP

#include <string_view>
#include <vector>

#include <rapidjson/document.h>

namespace morvalen::synth {

// The numbers' texts in document order.
using NumberTexts = std::vector<std::string_view>;

// Parses `text` in place (NUL-terminated; its strings stay in it): a number becomes an integer
// value where it is written as one and fits 64 bits, else the nearest double (1e309 the
// infinite one, 1.5e-400 zero), its text going to `numbers` when given. Throws std::logic_error
// when the text does not parse: the scanner read it before.
template <class Document>
void parseInstanceInPlace(char* text, Document& document, NumberTexts* numbers);

// The same from a text that stays as it is (the strings are copied into the document).
template <class Document>
void parseInstance(std::string_view text, Document& document, NumberTexts* numbers);

}  // namespace morvalen::synth

#endif
