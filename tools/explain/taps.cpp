// SPDX-License-Identifier: Apache-2.0
#include "explain/taps.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "common/decimal.hpp"
#include "text/text.hpp"

namespace morvalen::synth {
namespace {

// The values a coefficient type holds; a complex type's parts hold those of its real type.
struct TypeRange {
  // Matched exactly against TapBlock::coefficientType. A type with no row here gets no range
  // check.
  std::string_view type;
  double lowest;
  double highest;
  std::string_view shown;
};
constexpr double kFloatMax = std::numeric_limits<float>::max();
constexpr TypeRange kTypeRanges[] = {
    {"int16", -32768, 32767, "-32768 to 32767"},
    {"cint16", -32768, 32767, "-32768 to 32767"},
    {"int32", -2147483648.0, 2147483647, "-2147483648 to 2147483647"},
    {"cint32", -2147483648.0, 2147483647, "-2147483648 to 2147483647"},
    {"float", -kFloatMax, kFloatMax, "-3.4028235e+38 to 3.4028235e+38"},
    {"cfloat", -kFloatMax, kFloatMax, "-3.4028235e+38 to 3.4028235e+38"},
};

// How many coefficients a block lists for N taps, by its kind: every block may list them all.
struct Convention {
  bool symmetricOnly;
  bool halfBandOnly;
  // Returning -1 keeps a convention out of the message: for N = 9 the half-band row gives none, as
  // 9 % 4 is 1.
  int64_t (*count)(int64_t taps);  // negative: the convention does not apply to N
  std::string_view means;
};
// The order of the rows is the order in which a count warning lists them. For N = 7 they give 7, 4
// and 3: a half-band block may list taps 0 and 2 and the centre tap 3.
constexpr Convention kConventions[] = {
    {false, false, [](int64_t n) { return n; }, "all the taps"},
    {true, false, [](int64_t n) { return n > 1 ? (n + 1) / 2 : -1; }, "the first half, rounded up"},
    {false, true, [](int64_t n) { return n % 4 == 3 ? (n + 1) / 4 + 1 : -1; },
     "the non-zero taps of the first half and the centre tap, (N+1)/4+1"},
};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && detail::isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && detail::isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The words of a coefficient text, taken in place from the front; their count is known at once.
class Words {
 public:
  // Each brace is dropped on its own, so a text with only one of them reads the same as one with
  // both or none.
  explicit Words(std::string_view text) : rest_(trimmed(text)) {
    if (rest_.starts_with('{')) rest_.remove_prefix(1);
    if (rest_.ends_with('}')) rest_.remove_suffix(1);
    // Blank text has no words; otherwise there is one more word than commas, so "{1, -2, 3}" has
    // 3. A trailing comma adds an empty word, which numberOf then rejects.
    if (!trimmed(rest_).empty())
      count_ = static_cast<size_t>(std::count(rest_.begin(), rest_.end(), ',')) + 1;
  }
  size_t count() const { return count_; }
  // Takes the word and its comma off the front. Without a comma, min turns npos into the size, so
  // the last word is the whole rest. count_ stays as it was, so callers can use it as a loop bound
  // while they take words.
  std::string_view front() {
    const size_t comma = std::min(rest_.find(','), rest_.size());
    const std::string_view word = rest_.substr(0, comma);
    rest_.remove_prefix(std::min(comma + 1, rest_.size()));
    return trimmed(word);
  }
  // The mirror of front(), working on the same rest_, so the two can alternate until they meet in
  // the middle. From "1,2,3" it takes "3" and leaves "1,2".
  std::string_view back() {
    const size_t comma = rest_.rfind(',');
    const size_t start = comma == std::string_view::npos ? 0 : comma + 1;
    const std::string_view word = rest_.substr(start);
    rest_.remove_suffix(rest_.size() - (comma == std::string_view::npos ? 0 : comma));
    return trimmed(word);
  }

 private:
  std::string_view rest_;
  size_t count_ = 0;
};

// A finite number, with an optional "+"; nothing for any other word.
std::optional<double> numberOf(std::string_view word) {
  // std::from_chars accepts a leading "-" but not a "+", so the plus is cut off first.
  const std::string_view number = word.starts_with('+') ? word.substr(1) : word;
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The whole word must be used up, which refuses "3x". The finite check is needed because
  // from_chars also reads "inf" and "nan".
  if (word.empty() || error != std::errc() || end != number.data() + number.size() ||
      !std::isfinite(value))
    return std::nullopt;
  return value;
}

// Coefficients found at some places: the first few, with their words, and how many in all.
struct Places {
  static constexpr size_t kShown = 3;
  std::vector<std::pair<size_t, std::string_view>> shown;
  size_t count = 0;

  void add(size_t at, std::string_view word) {
    // The count goes on past kShown but the words do not, so a long text with many hits stores
    // just three. The stored views point into the coefficient text, which must outlive them.
    if (++count <= kShown) shown.emplace_back(at, word);
  }
  // "[3] 40000, [5] -40000 and 2 more are"
  std::string text(bool withWords) const {
    std::string listed;
    for (size_t at = 0; at < shown.size(); ++at) {
      // " and " joins the last place only if all places are shown; otherwise a comma does, as "and
      // 2 more" closes the list. Two places give "[3] and [5] are", five give "[3], [5], [7] and 2
      // more are".
      if (at > 0) listed += at + 1 == count ? " and " : ", ";
      listed += "[" + std::to_string(shown[at].first) + "]";
      if (withWords) (listed += ' ') += printable(shown[at].second);
    }
    if (count > kShown) listed += " and " + std::to_string(count - kShown) + " more";
    return listed + (count == 1 ? " is" : " are");
  }
};

// Empty as soon as one convention open to this block gives exactly `count`; otherwise the text
// names each expected count that applies.
std::string countWarning(int64_t count, const TapBlock& block, std::string_view lengthName) {
  std::vector<std::pair<int64_t, std::string_view>> fitting;
  for (const Convention& convention : kConventions) {
    if ((convention.symmetricOnly && !block.symmetric) ||
        (convention.halfBandOnly && !block.halfBand))
      continue;
    const int64_t expected = convention.count(block.taps);
    if (expected == count) return {};
    if (expected >= 0) fitting.emplace_back(expected, convention.means);
  }
  std::string means;
  for (size_t at = 0; at < fitting.size(); ++at) {
    if (at > 0) means += at + 1 == fitting.size() ? " or " : ", ";
    means += std::to_string(fitting[at].first) + " (" + std::string(fitting[at].second) + ")";
  }
  const std::string_view kind = block.halfBand    ? "a half-band"
                                : block.symmetric ? "a symmetric"
                                                  : "an asymmetric";
  return std::to_string(count) + " coefficients do not match " + inDoubleQuotes(lengthName) +
         " " + std::to_string(block.taps) + ", which for " + std::string(kind) +
         " block means " + means;
}

// Taps that equal their reverse, given to a block that takes all of them: a symmetric block would
// take half. Read from both ends of a text whose words are all numbers.
std::string symmetryWarning(std::string_view text, const TapBlock& block) {
  // A fresh reader, since the caller's has already been used up. Values are compared, not
  // spellings, so "1" equals "1.0". Two unreadable words would also compare equal, hence the need
  // for a text of numbers only. With an odd count the middle word has no partner and is not read.
  Words words(text);
  const size_t count = words.count();
  if (block.symmetric || count < 2) return {};
  for (size_t at = 0; at < count / 2; ++at)
    if (numberOf(words.front()) != numberOf(words.back())) return {};
  return "the " + std::to_string(count) + " coefficients equal their reverse, but " +
         printable(block.className) + " is an asymmetric block; a symmetric one takes the first " +
         std::to_string((count + 1) / 2);
}

}  // namespace

std::vector<std::string> tapWarnings(std::string_view text, const TapBlock& block,
                                     std::string_view lengthName) {
  Words words(text);
  const TypeRange* range = nullptr;
  for (const TypeRange& known : kTypeRanges)
    if (known.type == block.coefficientType) range = &known;
  // A half-band filter of all its taps has a zero at every second tap from its centre.
  const bool allHalfBandTaps = block.halfBand && words.count() == static_cast<size_t>(block.taps) &&
                               block.taps % 2 == 1 && block.taps >= 3;
  // Only meaningful when allHalfBandTaps holds. For 7 taps the centre is 3, and taps 1 and 5, at
  // distance 2, must be 0.
  const auto centre = static_cast<size_t>((block.taps - 1) / 2);
  Places outside;
  Places notZero;
  for (size_t at = 0; at < words.count(); ++at) {
    const std::string_view word = words.front();
    const std::optional<double> value = numberOf(word);
    // One unreadable word drops everything found so far, and it also ensures that symmetryWarning
    // below sees only numbers.
    if (!value) return {};
    if (range != nullptr && (*value < range->lowest || *value > range->highest))
      outside.add(at, word);
    // The operands are unsigned, so the smaller is subtracted from the larger to avoid wrapping
    // round.
    const size_t distance = at > centre ? at - centre : centre - at;
    if (allHalfBandTaps && distance != 0 && distance % 2 == 0 && *value != 0)
      notZero.add(at, word);
  }

  std::vector<std::string> warnings;
  // count() still gives the full number here, although the loop has taken every word.
  if (std::string count = countWarning(static_cast<int64_t>(words.count()), block, lengthName);
      !count.empty())
    warnings.push_back(std::move(count));
  // A place is added to `outside` only when `range` is set, so it can be dereferenced here.
  if (outside.count > 0)
    warnings.push_back(outside.text(true) + " out of the range of \"CoefType\" " +
                       std::string(range->type) + ", " + std::string(range->shown));
  if (std::string symmetry = symmetryWarning(text, block); !symmetry.empty())
    warnings.push_back(std::move(symmetry));
  if (notZero.count > 0)
    warnings.push_back(notZero.text(false) +
                       " not 0, where a half-band filter has a zero at every second tap from its "
                       "centre tap [" + std::to_string(centre) + "]");
  return warnings;
}

std::string_view tapConventions() {
  // These counts and ranges are written out by hand, so a change to kConventions or kTypeRanges
  // has to be repeated here.
  return "warns when the count is neither N, \"FirLength\" (all the taps), nor, for a "
         "symmetric block, (N+1)/2 (the first half, rounded up), nor, for a half-band block with "
         "N = 4k+3, (N+1)/4+1 (the non-zero taps of the first half and the centre tap); when a "
         "coefficient is out of the range of \"CoefType\" (int16 and cint16 -32768 to 32767, "
         "int32 and cint32 -2147483648 to 2147483647, float and cfloat within 3.4028235e+38); "
         "when an asymmetric block's taps equal their reverse; and when a half-band block lists "
         "all N taps and one at an even distance from the centre is not 0";
}

}  // namespace morvalen::synth
