// SPDX-License-Identifier: Apache-2.0
#include "text/text.hpp"

namespace morvalen::synth {

std::string inDoubleQuotes(std::string_view text) {
  std::string shown = "\"";
  for (size_t start = 0; start <= text.size();) {
    const size_t special = text.find_first_of("\"\\", start);
    // Escaping before the split would double printable's own backslashes: byte 01 shows as \x01,
    // while a backslash in `text` shows as two.
    shown += printable(text.substr(start, special - start));
    if (special == std::string_view::npos) break;
    (shown += '\\') += text[special];
    start = special + 1;
  }
  return shown + '"';
}

}  // namespace morvalen::synth
