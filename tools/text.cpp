/*
 * Turns input bytes into message text and instance names into design names. utf8SequenceLength
 * judges the front of a text, printable advances by its answer, and quoted hands printable the
 * stretches between quotes and backslashes. designNameOf stands apart and escapes nothing.
 */
#include "text.hpp"

#include <cstdio>

namespace morvalen::synth {

size_t utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // The range of the second byte, narrowed by some leads: e0 80 80 gives 0, as e0 needs at least
  // a0 there.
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

std::string printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const size_t length = utf8SequenceLength(text);
    const auto byte = static_cast<unsigned char>(text[0]);
    // A bad byte is escaped alone and reading resumes right after it: c3 41 becomes \xc3A.
    if (length == 0 || byte < 0x20 || byte == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
      text.remove_prefix(1);
    } else {
      shown.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return shown;
}

std::string quoted(std::string_view text) {
  std::string shown = "\"";
  // `<=` because a text ending in a quote leaves `start` at its size, where substr is still valid
  // and empty.
  for (size_t start = 0; start <= text.size();) {
    const size_t special = text.find_first_of("\"\\", start);
    shown += printable(text.substr(start, special - start));
    if (special == std::string_view::npos) break;
    (shown += '\\') += text[special];
    start = special + 1;
  }
  return shown + '"';
}

std::string designNameOf(std::string_view instanceName) {
  instanceName = instanceName.substr(0, instanceName.find('\0'));
  std::string design = "morvalen_";
  // Six for the last "_" and "graph"; each "::" shrinks to one "_".
  design.reserve(design.size() + instanceName.size() + 6);
  for (size_t at = 0;;) {
    const size_t separator = instanceName.find("::", at);
    // "a::b" gives morvalen_a_b_graph, an empty name morvalen__graph.
    design.append(instanceName.substr(at, separator - at)) += '_';
    if (separator == std::string_view::npos) break;
    at = separator + 2;
  }
  return design + "graph";
}

}  // namespace morvalen::synth
