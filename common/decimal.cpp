#include "common/decimal.hpp"

#include <limits>
#include <stdexcept>

namespace morvalen {

namespace {

// The white space that strtol skips in the "C" locale.
constexpr bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t parseDecimalInt(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && isSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  if (at == text.size() || !isDigit(text[at])) throw std::invalid_argument("stoi");

  // The magnitude may reach 2^31 for the negative end of the range.
  constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  for (; at < text.size() && isDigit(text[at]); ++at) {
    magnitude = magnitude * 10 + (text[at] - '0');
    if (magnitude > limit) throw std::out_of_range("stoi");
  }
  if (!negative && magnitude == limit) throw std::out_of_range("stoi");
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace morvalen
