// SPDX-License-Identifier: Apache-2.0
#include "explain/taps.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "common/decimal.hpp"
#include "text/text.hpp"

namespace morvalen::synth {
namespace {

// The values a coefficient type holds; a complex type's parts hold those of its real type.
struct TypeRange {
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
  int64_t (*count)(int64_t taps);  // negative: the convention does not apply to N
  std::string_view means;
};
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

// "[3] 40000, [5] -40000 and 2 more", of the coefficients at `places`.
std::string placesText(const std::vector<Coefficient>& listed, const std::vector<size_t>& places,
                       bool withValues) {
  constexpr size_t kShown = 3;
  std::string text;
  for (size_t at = 0; at < std::min(places.size(), kShown); ++at) {
    if (at > 0) text += at + 1 == places.size() ? " and " : ", ";
    text += "[" + std::to_string(places[at]) + "]";
    if (withValues) (text += ' ') += printable(listed[places[at]].word);
  }
  if (places.size() > kShown) text += " and " + std::to_string(places.size() - kShown) + " more";
  return text + (places.size() == 1 ? " is" : " are");
}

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

std::string rangeWarning(const std::vector<Coefficient>& listed, std::string_view type) {
  for (const TypeRange& range : kTypeRanges) {
    if (range.type != type) continue;
    std::vector<size_t> outside;
    for (size_t at = 0; at < listed.size(); ++at)
      if (listed[at].value < range.lowest || listed[at].value > range.highest)
        outside.push_back(at);
    if (outside.empty()) return {};
    return placesText(listed, outside, true) + " out of the range of \"CoefType\" " +
           std::string(type) + ", " + std::string(range.shown);
  }
  return {};
}

// Every second tap from the centre of a half-band filter is 0.
std::string halfBandWarning(const std::vector<Coefficient>& listed, const TapBlock& block) {
  const auto count = static_cast<int64_t>(listed.size());
  if (!block.halfBand || count != block.taps || count % 2 == 0 || count < 3) return {};
  const int64_t centre = (count - 1) / 2;
  std::vector<size_t> notZero;
  for (int64_t at = 0; at < count; ++at) {
    const int64_t distance = at > centre ? at - centre : centre - at;
    if (distance != 0 && distance % 2 == 0 && listed[static_cast<size_t>(at)].value != 0)
      notZero.push_back(static_cast<size_t>(at));
  }
  if (notZero.empty()) return {};
  return placesText(listed, notZero, false) +
         " not 0, where a half-band filter has a zero at every second tap from its centre tap [" +
         std::to_string(centre) + "]";
}

}  // namespace

std::optional<std::vector<Coefficient>> coefficientsOf(std::string_view text) {
  text = trimmed(text);
  if (text.starts_with('{')) text.remove_prefix(1);
  if (text.ends_with('}')) text.remove_suffix(1);
  std::vector<Coefficient> listed;
  if (trimmed(text).empty()) return listed;
  for (size_t start = 0; start <= text.size();) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view word = trimmed(text.substr(start, comma - start));
    const std::string_view number = word.starts_with('+') ? word.substr(1) : word;
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (word.empty() || error != std::errc() || end != number.data() + number.size() ||
        !std::isfinite(value))
      return std::nullopt;
    listed.push_back({word, value});
    start = comma + 1;
  }
  return listed;
}

std::vector<std::string> tapWarnings(const std::vector<Coefficient>& listed,
                                     const TapBlock& block, std::string_view lengthName) {
  std::vector<std::string> warnings;
  for (std::string text : {countWarning(static_cast<int64_t>(listed.size()), block, lengthName),
                           rangeWarning(listed, block.coefficientType),
                           halfBandWarning(listed, block)})
    if (!text.empty()) warnings.push_back(std::move(text));
  return warnings;
}

std::string_view tapConventions() {
  return "warns when the count is neither N, \"FirLength\" (all the taps), nor, for a "
         "symmetric block, (N+1)/2 (the first half, rounded up), nor, for a half-band block with "
         "N = 4k+3, (N+1)/4+1 (the non-zero taps of the first half and the centre tap); when a "
         "coefficient is out of the range of \"CoefType\" (int16 and cint16 -32768 to 32767, "
         "int32 and cint32 -2147483648 to 2147483647, float and cfloat within 3.4028235e+38); "
         "and when a half-band block lists all N taps and one at an even distance from the "
         "centre is not 0";
}

}  // namespace morvalen::synth
