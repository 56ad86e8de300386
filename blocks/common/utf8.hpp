// SPDX-License-Identifier: Apache-2.0
// UTF-8 checks and escapes shared by the host tool and the stand-in flow, both of which put
// outside text into messages and file names.
#ifndef MORVALEN_COMMON_UTF8_HPP
#define MORVALEN_COMMON_UTF8_HPP

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace morvalen {

// The length of the well-formed UTF-8 sequence at the start of `text` (1 to 4), or 0 when it
// starts with a byte that is not one: a stray continuation byte, an overlong form, a surrogate,
// a code point beyond U+10FFFF, or a sequence cut short.
inline size_t utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // overlong
    if (lead == 0xed) high = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;   // overlong
    if (lead == 0xf4) high = 0x8f;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  return length;
}

// Code points that a terminal shows as something else or as nothing: C1 controls, the no-break
// and other invisible spaces, the line and paragraph separators, the direction marks and
// overrides, the byte-order mark. A message shows them as \uXXXX, so a text reads as it is.
inline bool misleads(char32_t code) {
  return (code >= 0x80 && code <= 0xa0) || code == 0xad || (code >= 0x200b && code <= 0x200f) ||
         (code >= 0x2028 && code <= 0x202f) || (code >= 0x2060 && code <= 0x2069) ||
         code == 0x3000 || code == 0xfeff;
}

// The code point of a well-formed sequence of `length` bytes.
inline char32_t codePointOf(std::string_view sequence, size_t length) {
  const auto byte = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
  if (length == 1) return byte(0);
  char32_t code = byte(0) & (0x7f >> length);
  for (size_t i = 1; i < length; ++i) code = (code << 6) | (byte(i) & 0x3f);
  return code;
}

// `text` for a message line: control characters, DEL and bytes that are not UTF-8 written as
// \xNN, code points that mislead (above) as \uXXXX, everything else as it is.
inline std::string printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const size_t length = utf8SequenceLength(text);
    const auto byte = static_cast<unsigned char>(text[0]);
    if (length == 0 || byte < 0x20 || byte == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
      text.remove_prefix(1);
      continue;
    }
    if (const char32_t code = codePointOf(text, length); length > 1 && misleads(code)) {
      char escaped[7];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
      shown += escaped;
    } else {
      shown.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return shown;
}

}  // namespace morvalen

#endif
