// SPDX-License-Identifier: Apache-2.0
// A FIR block's coefficients, read once as the host writes them ("{a, b, c}"), and the rule of
// how many a block of each kind lists for its "FirLength": what --check warns about, what the
// report page draws and what the Python package computes with.
#ifndef MORVALEN_TOOLS_EXPLAIN_TAPS_HPP
#define MORVALEN_TOOLS_EXPLAIN_TAPS_HPP

#include <cstdint>
#include <optional>
#include <span>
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
  int64_t interpolateFactor = 1;     // "Interpolation-Factor" as the block runs it
  int64_t shift = 0;                 // "Shift" as read
  bool shiftGiven = false;           // false: "Shift" is its starting value
};

// A coefficient type and the values it holds; a complex type's parts hold those of its real type.
struct CoefficientType {
  std::string_view type;  // "int16", ...
  bool integral;
  double lowest;
  double highest;
  std::string_view shown;  // the range as messages show it
};
// Every coefficient type the FIR blocks know, in the order --describe names them.
std::span<const CoefficientType> coefficientTypes();

// The coefficients of a "Coeffs" text: a brace list "{a, b, c}" of integers, or of finite
// decimal numbers for a floating "CoefType" (float, cfloat). White space around the braces,
// the elements and the commas is allowed; "{}" lists none.
struct CoefficientReading {
  bool braceList = false;
  std::vector<std::string_view> words;  // the elements' texts, trimmed; when braceList
  // The elements' values, when every one reads as the type takes it; otherwise empty.
  std::optional<std::vector<double>> values;
};
CoefficientReading readCoefficients(std::string_view text, std::string_view coefficientType);

// The ways a block lists its coefficients for its "FirLength" N, in the order messages name them.
enum class Listing {
  AllTaps,       // N: every tap
  FirstHalf,     // a symmetric block: (N+1)/2, the first half with the centre tap when N is odd
  HalfBandHalf,  // a half-band block of N = 4k+3: (N+1)/4+1, the non-zero taps of the first
                 // half, then the centre tap
};
struct ListingForm {
  Listing listing;
  int64_t count;
};
// Empty when N gives no taps (N < 1) or, for a half-band block, is not of the form 4k+3.
std::vector<ListingForm> listingForms(const TapBlock& block);

// For each of the `taps` taps a listing stands for, the place in the listing of the coefficient
// it is, or -1 for a zero the block puts back (a half-band filter's).
std::vector<int64_t> tapPlaces(Listing listing, int64_t taps);

// The whole impulse response that `listed` stands for (the first half repeated in reverse, a
// half-band filter's zeros put back); nothing when its count fits none of listingForms.
std::optional<std::vector<double>> impulseResponse(const std::vector<double>& listed,
                                                   const TapBlock& block);

// A warning about the coefficients: its code and its text.
struct TapWarning {
  std::string_view code;
  std::string text;
};

// The warnings about the coefficient text `text` given to `block`, naming "FirLength" as
// `lengthName`: a text that is not a brace list or whose elements do not read, a count that
// fits no listing of its kind, coefficients out of the range of its type, taps whose symmetry
// is not the block's, all the taps of a half-band block without its zeros, and, for integer
// coefficients (int16, int32), a DC gain more than 1 dB from the unity gain that "Shift" sets:
// the taps summing to L x 2^Shift, where L is the interpolation factor (each of an
// interpolator's L branches sums to 2^Shift). Reads the text in
// place, whatever its length.
std::vector<TapWarning> tapWarnings(std::string_view text, const TapBlock& block,
                                    std::string_view lengthName);

// The warning about a half-band block's "FirLength" N that is not 4k+3; empty when it is, or
// when N < 1 (the count warning tells that).
std::string halfBandLengthWarning(const TapBlock& block);

// The brace list of integers, as a regular expression of the schemas.
std::string_view coefficientsPattern();

// The rules as what --check "warns when ...", for --describe.
std::string_view tapConventions();

}  // namespace morvalen::synth

#endif
