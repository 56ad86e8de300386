// SPDX-License-Identifier: Apache-2.0
// What a FIR block's listed coefficients are expected to be, by the conventions the report page
// draws them with: how many a block of each kind lists, what "CoefType" holds, which taps a
// symmetric filter repeats and a half-band filter leaves 0.
#ifndef MORVALEN_TOOLS_EXPLAIN_TAPS_HPP
#define MORVALEN_TOOLS_EXPLAIN_TAPS_HPP

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen::synth {

// The block the coefficients are given to, as its design document says.
struct TapBlock {
  std::string_view className;
  int64_t taps = 0;  // "FirLength" as read
  bool symmetric = false;
  bool halfBand = false;
  std::string_view coefficientType;  // "CoefType" as read ("int16", ...)
};

// The warnings' texts about the coefficient text `text` (such as "{1, -2, 3}": numbers between
// commas, the braces optional, as the report page reads them) given to `block`, naming
// "FirLength" as `lengthName`: a count that fits no convention of its kind, coefficients out of
// the range of its type, symmetric taps given to an asymmetric block, all the taps of a
// half-band block without its zeros. None when a word
// is not a finite number. Reads the text in place, whatever its length.
std::vector<std::string> tapWarnings(std::string_view text, const TapBlock& block,
                                     std::string_view lengthName);

// The conventions as what --check "warns when ...", for --describe.
std::string_view tapConventions();

}  // namespace morvalen::synth

#endif
