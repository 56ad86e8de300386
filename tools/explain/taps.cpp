// SPDX-License-Identifier: Apache-2.0
#include "explain/taps.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "common/decimal.hpp"
#include "explain/entries.hpp"
#include "explain/warnings.hpp"
#include "text/text.hpp"

namespace morvalen::synth {
namespace {

using TypeRange = CoefficientType;
// Every float is exact as a double, so the comparison against this limit loses nothing.
constexpr double kFloatMax = std::numeric_limits<float>::max();
// Types are matched by their exact name, and a complex type has the limits of its real
// counterpart. The last field is the same range as messages show it, so it must change along with
// the numbers.
constexpr TypeRange kTypeRanges[] = {
    {"int16", true, -32768, 32767, "-32768 to 32767"},
    {"cint16", true, -32768, 32767, "-32768 to 32767"},
    {"int32", true, -2147483648.0, 2147483647, "-2147483648 to 2147483647"},
    {"cint32", true, -2147483648.0, 2147483647, "-2147483648 to 2147483647"},
    {"float", false, -kFloatMax, kFloatMax, "-3.4028235e+38 to 3.4028235e+38"},
    {"cfloat", false, -kFloatMax, kFloatMax, "-3.4028235e+38 to 3.4028235e+38"},
};

}  // namespace

// The table is static, so the span stays valid for the whole run.
std::span<const CoefficientType> coefficientTypes() { return kTypeRanges; }

namespace {

// Null for a type not in the table. Callers then read the coefficients as integers and skip the
// range test.
const TypeRange* rangeOf(std::string_view type) {
  for (const TypeRange& known : kTypeRanges)
    if (known.type == type) return &known;
  return nullptr;
}

// What each listing means, as messages name it.
std::string_view meaningOf(Listing listing) {
  // There is no default case, so a compiler can warn about a listing added later and not named
  // here; the last one leaves the switch so that the function ends in a return.
  switch (listing) {
    case Listing::AllTaps:
      return "all the taps";
    case Listing::FirstHalf:
      return "the first half, rounded up";
    case Listing::HalfBandHalf:
      break;
  }
  return "the non-zero taps of the first half and the centre tap, (N+1)/4+1";
}

// An integer as written: an optional sign, then decimal digits only.
bool isIntegerWord(std::string_view word) {
  // One sign at most is removed, so "+-5", "+" and an empty word fail, and so does "1e3".
  if (word.starts_with('+') || word.starts_with('-')) word.remove_prefix(1);
  return !word.empty() && std::all_of(word.begin(), word.end(), detail::isDigit);
}

// A finite decimal number, with an optional "+"; nothing for any other word. Integers beyond
// the range of a double's exact integers still read, to their nearest double.
std::optional<double> numberOf(std::string_view word) {
  // std::from_chars takes a minus but no plus, so a plus is removed first.
  const std::string_view number = word.starts_with('+') ? word.substr(1) : word;
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Comparing the signs catches "+-5", whose minus would otherwise be accepted once the plus is
  // gone. The end test refuses trailing text such as "5x", and isfinite refuses "inf" and "nan",
  // which std::from_chars reads. A number too large for a double comes back as an error.
  if (number.empty() || number.starts_with('-') != word.starts_with('-') || error != std::errc() ||
      end != number.data() + number.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// Coefficients found at some places: the first few, with their words, and how many in all.
struct Places {
  static constexpr size_t kShown = 3;
  std::vector<std::pair<size_t, std::string_view>> shown;
  size_t count = 0;

  void add(size_t at, std::string_view word) {
    // Counts each place but keeps the first three. The words are views, so the coefficient text
    // must outlive this object.
    if (++count <= kShown) shown.emplace_back(at, word);
  }
  // "[3] 40000, [5] -40000 and 2 more are"; the words quoted when they need not be numbers.
  std::string text(bool withWords, bool quoted = false) const {
    std::string listed;
    for (size_t at = 0; at < shown.size(); ++at) {
      // "and" goes before the last place only when that is the last of all. Two places give "[0] a
      // and [4] b are"; five give "[0] a, [1] b, [2] c and 2 more are".
      if (at > 0) listed += at + 1 == count ? " and " : ", ";
      ((listed += '[') += std::to_string(shown[at].first)) += ']';  // not "[" + ...: -Wrestrict
      if (withWords)
        (listed += ' ') += quoted ? inDoubleQuotes(shown[at].second) : printable(shown[at].second);
    }
    if (count > kShown) listed += " and " + std::to_string(count - kShown) + " more";
    return listed + (count == 1 ? " is" : " are");
  }
};

// The start of a long text, cut at a character's boundary, for a message.
std::string shownText(std::string_view text) {
  constexpr size_t kShownBytes = 40;
  if (text.size() <= kShownBytes) return inDoubleQuotes(text);
  // Moves back while the first byte left out is a UTF-8 continuation byte. With a two-byte
  // character at bytes 39 and 40, the cut goes from 40 to 39 and the character is dropped whole.
  // The test against 0 ends the loop on a text of continuation bytes alone.
  size_t cut = kShownBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return inDoubleQuotes(text.substr(0, cut)) + " (" + std::to_string(text.size()) +
         " bytes; the first " + std::to_string(cut) + " shown)";
}

// Half-band is tested first, so a block that is also marked symmetric is named by the narrower
// kind.
std::string_view kindOf(const TapBlock& block) {
  return block.halfBand ? "a half-band" : block.symmetric ? "a symmetric" : "an asymmetric";
}

std::string countWarning(size_t count, const TapBlock& block, std::string_view lengthName) {
  const std::vector<ListingForm> forms = listingForms(block);
  // An empty string means no warning. Only a length below 1 goes on from here without forms, to
  // the message that it gives no taps.
  if (forms.empty() && block.halfBand && block.taps >= 1) return {};  // the length warning says it
  std::string means;
  for (size_t at = 0; at < forms.size(); ++at) {
    // Any accepted count ends the search. A symmetric block of 15 taps accepts 15 and 8, so 10
    // coefficients give "means 15 (all the taps) or 8 (the first half, rounded up)".
    if (static_cast<size_t>(forms[at].count) == count) return {};
    if (at > 0) means += at + 1 == forms.size() ? " or " : ", ";
    means +=
        std::to_string(forms[at].count) + " (" + std::string(meaningOf(forms[at].listing)) + ")";
  }
  const std::string head = std::to_string(count) + " coefficients do not match " +
                           inDoubleQuotes(lengthName) + " " + std::to_string(block.taps);
  if (forms.empty()) return head + ", which gives no taps";
  return head + ", which for " + std::string(kindOf(block)) + " block means " + means;
}

// Compares the first half with the end read backwards; the middle one of an odd count needs no
// partner. Lists of one or none count as equal, which is why symmetryWarning turns them away
// first.
bool equalsItsReverse(const std::vector<double>& taps) {
  return std::equal(taps.begin(), taps.begin() + static_cast<std::ptrdiff_t>(taps.size() / 2),
                    taps.rbegin());
}

// Taps whose symmetry is not the block's: an asymmetric block given taps that equal their
// reverse (a symmetric one would take half), or a symmetric block given all its taps, which do
// not.
TapWarning symmetryWarning(const std::vector<double>& values, const TapBlock& block) {
  const size_t count = values.size();
  if (count < 2) return {};
  if (!block.symmetric && equalsItsReverse(values))
    return {codes::kSymmetricTaps, "the " + std::to_string(count) +
                                       " coefficients equal their reverse, but " +
                                       printable(block.className) +
                                       " is an asymmetric block; a symmetric one takes the first " +
                                       std::to_string((count + 1) / 2)};
  // Only a full listing is tested: a list of the first half says nothing about symmetry. An empty
  // code in the result means no warning.
  if (block.symmetric && static_cast<int64_t>(count) == block.taps && !equalsItsReverse(values))
    return {codes::kAsymmetricTaps,
            "the " + std::to_string(count) + " coefficients do not equal their reverse, but " +
                printable(block.className) + " is a symmetric block; it takes the first " +
                std::to_string((count + 1) / 2) + " and repeats them in reverse"};
  return {};
}

// A ratio to three significant digits, and a large one to the unit.
std::string threeDigits(double value) {
  // The greatest double takes 309 digits in "%.0f", which with a sign fits here. That form is for
  // large ratios, where "%.3g" would show 12345 as 1.23e+04.
  char text[400];
  std::snprintf(text, sizeof text, std::fabs(value) < 1000 ? "%.3g" : "%.0f", value);
  return text;
}

// The DC gain against the unity gain "Shift" sets, for integer coefficients of a real type.
std::string gainWarning(const std::vector<double>& taps, const TapBlock& block) {
  if (block.coefficientType != "int16" && block.coefficientType != "int32") return {};
  constexpr double kAllowedDb = 1.0;
  // A factor below 2 counts as a single branch.
  const int64_t branches = block.interpolateFactor > 1 ? block.interpolateFactor : 1;
  // The caller comes here only when each tap is within its type's range, so the casts are exact
  // and the integer sum has no rounding.
  int64_t sum = 0;
  for (const double tap : taps) sum += static_cast<int64_t>(tap);
  // std::ldexp takes an int, so the 64-bit shift is clamped before the cast. At 1100 the power is
  // already infinite and at -1100 already 0, so clamping changes no result.
  const double unity =
      static_cast<double>(branches) *
      std::ldexp(1.0, static_cast<int>(std::clamp<int64_t>(block.shift, -1100, 1100)));
  const double ratio = static_cast<double>(sum) / unity;
  const double db = 20 * std::log10(std::fabs(ratio));
  // Passes ratios from about 0.891 to 1.122. With "Shift" 15 and one branch the unity gain is
  // 32768: a sum of 32768 is 0 dB and passes, one of 16384 is -6.02 dB and warns. A zero or
  // negative ratio warns whatever its size.
  if (ratio > 0 && std::fabs(db) <= kAllowedDb) return {};
  // A whole gain below 1e15 is shown in full; the bound also keeps an infinite one from the cast.
  // A fraction such as 2^-2 is shown as 0.25.
  std::string unityText = std::fabs(unity) < 1e15 && unity == std::floor(unity)
                              ? std::to_string(static_cast<int64_t>(unity))
                              : threeDigits(unity);
  std::string how = "2^" + std::to_string(block.shift);
  if (branches > 1)
    how += " for each of the " + std::to_string(branches) + " interpolation branches";
  how += block.shiftGiven ? ", from \"Shift\" " + std::to_string(block.shift)
                          : ": \"Shift\" is not given";
  // A sum of 0 has no level in dB (its logarithm is minus infinity), so it gets a message of its
  // own.
  if (sum == 0)
    return "the taps sum to 0: no gain at DC, where the unity gain is " + unityText + " (" + how +
           ")";
  std::string text = "the taps sum to " + std::to_string(sum) + ", " + threeDigits(ratio) +
                     " times the unity gain " + unityText + " (" + how + ")";
  char level[32];
  std::snprintf(level, sizeof level, "%+.2f dB", db);
  return text + ": " + level + (ratio < 0 ? ", inverted" : "");
}

}  // namespace

CoefficientReading readCoefficients(std::string_view text, std::string_view coefficientType) {
  CoefficientReading reading;
  std::string_view body = entries::trimmed(text);
  // The size test keeps a lone "{" or "}" from reaching the substr below, which takes away two
  // characters.
  if (body.size() < 2 || !body.starts_with('{') || !body.ends_with('}')) return reading;
  body = entries::trimmed(body.substr(1, body.size() - 2));
  reading.braceList = true;
  // "{}" is a brace list with no words, and its values are an empty list, not an absent one.
  // "{1,}" gives the words "1" and "", and the empty one then fails as a number. The words are
  // views into `text`.
  if (!body.empty())
    for (size_t start = 0;;) {
      const size_t comma = body.find(',', start);
      reading.words.push_back(entries::trimmed(body.substr(start, comma - start)));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  const TypeRange* range = rangeOf(coefficientType);
  // An unknown type is read as an integer type.
  const bool integral = range == nullptr || range->integral;
  std::vector<double> values;
  values.reserve(reading.words.size());
  for (const std::string_view word : reading.words) {
    const std::optional<double> value = numberOf(word);
    // Returns with `values` unset but `braceList` and `words` filled, so that tapWarnings can name
    // the words that do not read.
    if (!value || (integral && !isIntegerWord(word))) return reading;
    values.push_back(*value);
  }
  reading.values = std::move(values);
  return reading;
}

// The forms for one block always differ in their count, so a count alone tells which listing was
// meant; impulseResponse relies on this.
std::vector<ListingForm> listingForms(const TapBlock& block) {
  const int64_t n = block.taps;
  if (n < 1) return {};
  if (block.halfBand) {
    // Half-band comes before symmetric, as its short form is shorter still. 11 taps may be listed
    // as 11 or as 12/4+1 = 4; a length not of the form 4k+3 has no form at all.
    if (n % 4 != 3) return {};
    return {{Listing::AllTaps, n}, {Listing::HalfBandHalf, (n + 1) / 4 + 1}};
  }
  // For a single tap, both forms would have the count 1, so just one is given.
  if (block.symmetric && n > 1) return {{Listing::AllTaps, n}, {Listing::FirstHalf, (n + 1) / 2}};
  return {{Listing::AllTaps, n}};
}

// For each tap, the index of the listed coefficient it takes, or -1 for a tap that is zero and not
// listed. A negative length counts as 0.
std::vector<int64_t> tapPlaces(Listing listing, int64_t taps) {
  const auto n = static_cast<size_t>(std::max<int64_t>(taps, 0));
  std::vector<int64_t> places(n);
  // Each tap first takes the coefficient at its own index, which is already the answer for
  // AllTaps.
  for (size_t i = 0; i < n; ++i) places[i] = static_cast<int64_t>(i);
  switch (listing) {
    case Listing::AllTaps:
      break;
    case Listing::FirstHalf:
      // Overwrites the second half with the mirror of the first: 5 taps give 0, 1, 2, 1, 0 and 4
      // give 0, 1, 1, 0.
      for (size_t i = 0; i < n / 2; ++i) places[n - 1 - i] = static_cast<int64_t>(i);
      break;
    case Listing::HalfBandHalf: {
      // The first half's taps at an odd distance from the centre, in order, then the centre.
      const size_t centre = (n - 1) / 2;
      // Needs a length of 4k+3, where the centre is odd and the listed taps before it sit at even
      // indices; hence the division by 2. For 11 taps the centre is 5 and takes coefficient 12/4 =
      // 3, the last listed, and the places are 0, -1, 1, -1, 2, 3, 2, -1, 1, -1, 0.
      for (size_t i = 0; i < n; ++i) {
        const size_t mirrored = std::min(i, n - 1 - i);
        places[i] = mirrored == centre             ? static_cast<int64_t>((n + 1) / 4)
                    : (centre - mirrored) % 2 == 1 ? static_cast<int64_t>(mirrored / 2)
                                                   : -1;
      }
      break;
    }
  }
  return places;
}

std::optional<std::vector<double>> impulseResponse(const std::vector<double>& listed,
                                                   const TapBlock& block) {
  for (const ListingForm& form : listingForms(block)) {
    // The match in count also keeps each place within `listed`, as the largest index of a listing
    // is its count less one.
    if (static_cast<size_t>(form.count) != listed.size()) continue;
    const std::vector<int64_t> places = tapPlaces(form.listing, block.taps);
    // Starts at zero, so the taps with place -1 need no step of their own.
    std::vector<double> taps(places.size(), 0.0);
    for (size_t i = 0; i < places.size(); ++i)
      if (places[i] >= 0) taps[i] = listed[static_cast<size_t>(places[i])];
    return taps;
  }
  return std::nullopt;
}

std::vector<TapWarning> tapWarnings(std::string_view text, const TapBlock& block,
                                    std::string_view lengthName) {
  const CoefficientReading reading = readCoefficients(text, block.coefficientType);
  // This and the unreadable words below return a single warning, because the later tests need
  // every coefficient as a number.
  if (!reading.braceList)
    return {{codes::kCoeffsNotBraceList,
             shownText(text) + " is not a brace list of coefficients, \"{a, b, c}\""}};
  const TypeRange* range = rangeOf(block.coefficientType);
  if (!reading.values) {
    const bool integral = range == nullptr || range->integral;
    Places bad;
    for (size_t at = 0; at < reading.words.size(); ++at) {
      const std::string_view word = reading.words[at];
      // The same test as in readCoefficients, so at least one word is found whenever the values
      // are unset.
      if (!numberOf(word) || (integral && !isIntegerWord(word))) bad.add(at, word);
    }
    if (integral)
      return {{codes::kCoeffsNotInteger,
               bad.text(true, true) + (bad.count == 1 ? " not an integer" : " not integers") +
                   (range == nullptr ? std::string()
                                     : ", as the coefficients of \"CoefType\" " +
                                           std::string(range->type) + " must be")}};
    return {{codes::kCoeffsNotNumber,
             bad.text(true, true) + (bad.count == 1 ? " not a number" : " not numbers")}};
  }
  const std::vector<double>& values = *reading.values;

  Places outside;
  // A half-band filter of all its taps has a zero at every second tap from its centre.
  const bool allHalfBandTaps = block.halfBand && values.size() == static_cast<size_t>(block.taps) &&
                               block.taps % 2 == 1 && block.taps >= 3;
  const auto centre = static_cast<size_t>((block.taps - 1) / 2);
  Places notZero;
  for (size_t at = 0; at < values.size(); ++at) {
    const double value = values[at];
    if (range != nullptr && (value < range->lowest || value > range->highest))
      outside.add(at, reading.words[at]);
    // Taken from the larger index, since the unsigned difference would otherwise wrap. With 7 taps
    // the centre is 3, so places 1 and 5, at distance 2, must be 0, while 0, 2, 4 and 6 are free.
    const size_t distance = at > centre ? at - centre : centre - at;
    if (allHalfBandTaps && distance != 0 && distance % 2 == 0 && value != 0)
      notZero.add(at, reading.words[at]);
  }

  std::vector<TapWarning> warnings;
  if (std::string count = countWarning(values.size(), block, lengthName); !count.empty())
    warnings.push_back({codes::kCoeffsCount, std::move(count)});
  if (outside.count > 0)
    warnings.push_back({codes::kCoeffsOutOfRange,
                        outside.text(true) + " out of the range of \"CoefType\" " +
                            std::string(range->type) + ", " + std::string(range->shown)});
  if (TapWarning symmetry = symmetryWarning(values, block); !symmetry.code.empty())
    warnings.push_back(std::move(symmetry));
  // The gain is judged only when the coefficients are in range, which gainWarning's integer casts
  // rely on, and when their count fits a listing, so that the whole response is known.
  if (outside.count == 0)
    if (const auto taps = impulseResponse(values, block))
      if (std::string gain = gainWarning(*taps, block); !gain.empty())
        warnings.push_back({codes::kDcGain, std::move(gain)});
  if (notZero.count > 0)
    warnings.push_back({codes::kHalfBandZeros,
                        notZero.text(false) +
                            " not 0, where a half-band filter has a zero at every second tap "
                            "from its centre tap [" +
                            std::to_string(centre) + "]"});
  return warnings;
}

// Covers the lengths for which listingForms has no half-band form and countWarning stays silent;
// lengths below 1 are left to countWarning.
std::string halfBandLengthWarning(const TapBlock& block) {
  if (!block.halfBand || block.taps < 1 || block.taps % 4 == 3) return {};
  return "a half-band filter has 4k+3 taps (3, 7, 11, ...); " + std::to_string(block.taps) +
         " is not of that form";
}

// Anchored at both ends, unlike decimalPattern, so nothing may follow the closing brace. "{}" and
// "{ -12, +3 }" match; "{1,}" and "{1 2}" do not.
std::string_view coefficientsPattern() {
  return R"(^[\t\n\v\f\r ]*\{[\t\n\v\f\r ]*(?:[+-]?[0-9]+(?:[\t\n\v\f\r ]*,[\t\n\v\f\r ]*[+-]?[0-9]+)*)?[\t\n\v\f\r ]*\}[\t\n\v\f\r ]*$)";
}

// The text repeats in words what the code above tests: the counts of listingForms, the ranges of
// kTypeRanges and the 1 dB of gainWarning. A change to one of them must be made here too.
std::string_view tapConventions() {
  return "warns when a FIR block has no \"Coeffs\" entry, or more than one (\"synth_info\" carries "
         "every one); when the text is not a brace list \"{a, b, c}\" of integers (of finite "
         "numbers "
         "for a \"CoefType\" float or cfloat); when the count is neither N, \"FirLength\" (all "
         "the taps), nor, for a symmetric block that is not half-band, (N+1)/2 (the first half, "
         "rounded up), nor, for a half-band block, (N+1)/4+1 (the non-zero taps of the first "
         "half and the centre tap); when a half-band block's N is not 4k+3; when a coefficient is "
         "out of the range of \"CoefType\" (int16 and cint16 "
         "-32768 to 32767, int32 and cint32 -2147483648 to 2147483647, float and cfloat within "
         "3.4028235e+38); when an asymmetric block's taps equal their reverse, or a symmetric "
         "block's N taps do not; when a half-band block lists all N taps and one at an even "
         "distance from the centre is not 0; and, for int16 and int32 coefficients, when the "
         "taps' sum is more than 1 dB from the unity gain L x 2^Shift (L the interpolation "
         "factor, each of an interpolator's branches summing to 2^Shift) or not positive";
}

}  // namespace morvalen::synth
