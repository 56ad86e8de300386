// SPDX-License-Identifier: Apache-2.0
// What the cache adds to the shared POSIX calls: names for temporary files that no other process
// or machine sharing the folder can pick.
#ifndef MORVALEN_TOOLS_STORE_POSIX_HPP
#define MORVALEN_TOOLS_STORE_POSIX_HPP

#include <optional>
#include <string>
#include <string_view>

#include "system/descriptor.hpp"

namespace morvalen::synth::store {

// Descriptor, writeAll and readAll: system/descriptor.hpp.

// strerror of `error`.
std::string errorText(int error);

// ".tmp-HOST-PID-COUNTER": unique among processes of all machines sharing a folder, so that
// writers never meet on a temporary; starts with '.' so that no entry's name can be one.
std::string temporaryName();
constexpr std::string_view kTemporaryPrefix = ".tmp-";

}  // namespace morvalen::synth::store

#endif
