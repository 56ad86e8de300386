// Decimal text to a 32-bit signed integer, with std::stoi's behaviour and errors.
#ifndef MORVALEN_COMMON_DECIMAL_HPP
#define MORVALEN_COMMON_DECIMAL_HPP

#include <cstdint>
#include <string_view>

namespace morvalen {

// Skips leading white space, takes an optional sign and the decimal digits after it, and ignores
// the rest ("64abc" gives 64, "1.5" gives 1, "0x10" gives 0). A NUL ends the text like any other
// non-digit. Throws std::invalid_argument("stoi") when no digit follows, and
// std::out_of_range("stoi") when the number does not fit 32 bits. No allocation, no locale.
int32_t parseDecimalInt(std::string_view text);

}  // namespace morvalen

#endif
