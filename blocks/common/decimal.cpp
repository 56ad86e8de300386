// SPDX-License-Identifier: Apache-2.0
#include "common/decimal.hpp"

#include <stdexcept>

namespace morvalen::detail {

// Reached for "", "-" or "x1".
void throwNoDigit() { throw std::invalid_argument("stoi"); }

// 2147483648 ends here, -2147483648 does not.
void throwOutOfRange() { throw std::out_of_range("stoi"); }

}  // namespace morvalen::detail
