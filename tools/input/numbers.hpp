// SPDX-License-Identifier: Apache-2.0
// An instance's text, read once by the scanner, parsed into a document again: every number a
// number for the plug-in, whatever its size, and its text kept so the output repeats it exactly.
#ifndef MORVALEN_TOOLS_INPUT_NUMBERS_HPP
#define MORVALEN_TOOLS_INPUT_NUMBERS_HPP

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "input/input.hpp"

namespace morvalen::synth {

// The numbers' texts in document order.
using NumberTexts = std::vector<std::string_view>;

// A text to parse again: an instance's bytes, where they begin in their file, and the file's
// numbers too long for the parser (LongNumber).
struct InstanceSource {
  std::string_view text;
  size_t at = 0;
  std::span<const LongNumber> longNumbers;
};
InstanceSource sourceOf(const ScannedFile& file, const InstanceText& instance);

// Parses `copy`, a NUL-terminated copy of source.text, in place (its strings stay in it): a
// number becomes an integer value where it is written as one and fits 64 bits, else the nearest
// double (1e309 the infinite one, 1.5e-400 zero), its text (as written) going to `numbers` when
// given. Throws std::logic_error when the text does not parse: the scanner read it before.
template <class Document>
void parseInstanceInPlace(char* copy, const InstanceSource& source, Document& document,
                          NumberTexts* numbers);

// The same into `buffer`, which the document's strings then point into.
template <class Document>
void parseInstance(const InstanceSource& source, std::string& buffer, Document& document,
                   NumberTexts* numbers);

}  // namespace morvalen::synth

#endif
