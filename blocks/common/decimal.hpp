// SPDX-License-Identifier: Apache-2.0
// Decimal text to a 32-bit signed integer, with std::stoi's behaviour and errors.
#ifndef MORVALEN_COMMON_DECIMAL_HPP
#define MORVALEN_COMMON_DECIMAL_HPP

#include <cstdint>
#include <limits>
#include <string_view>

namespace morvalen {

namespace detail {

[[noreturn]] void throwNoDigit();     // std::invalid_argument("stoi")
[[noreturn]] void throwOutOfRange();  // std::out_of_range("stoi")

// The white space that strtol skips in the "C" locale: ' ', '\t', '\n', '\v', '\f', '\r'.
constexpr bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace detail

// Skips leading white space, takes an optional sign and the decimal digits after it, and ignores
// the rest ("64abc" gives 64, "1.5" gives 1, "0x10" gives 0). A NUL ends the text like any other
// non-digit. Throws std::invalid_argument("stoi") when no digit follows, and
// std::out_of_range("stoi") when the number does not fit 32 bits. No allocation, no locale.
// Inline: it runs once for every integer parameter; only the throws are out of line.
inline int32_t parseDecimalInt(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && detail::isSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  if (at == text.size() || !detail::isDigit(text[at])) detail::throwNoDigit();

  // The magnitude may reach 2^31 for the negative end of the range.
  constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  for (; at < text.size() && detail::isDigit(text[at]); ++at) {
    magnitude = magnitude * 10 + (text[at] - '0');
    if (magnitude > limit) detail::throwOutOfRange();
  }
  if (!negative && magnitude == limit) detail::throwOutOfRange();
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace morvalen

#endif
