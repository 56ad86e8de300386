// Texts from the input as the tool shows and uses them.
#ifndef MORVALEN_TOOLS_TEXT_HPP
#define MORVALEN_TOOLS_TEXT_HPP

#include <cstddef>
#include <string>
#include <string_view>

namespace morvalen::synth {

// The length of the well-formed UTF-8 sequence at the start of `text` (1 to 4), or 0 when it
// starts with a byte that is not one: a stray continuation byte, an overlong form, a surrogate,
// a code point beyond U+10FFFF, or a sequence cut short.
size_t utf8SequenceLength(std::string_view text);

// `text` for a message line: control characters, DEL and bytes that are not UTF-8 written as
// \xNN, everything else as it is.
std::string printable(std::string_view text);

// `text` in double quotes for a message line: '"' and '\' written as \" and \\, the rest as
// printable writes it, so that where the quoted text ends is never in doubt.
std::string quoted(std::string_view text);

// The design name the plug-in gives an instance of this name: "morvalen_", the "::"-separated
// pieces (split from the left) each followed by "_", then "graph"; the name counts up to its first
// NUL.
std::string designNameOf(std::string_view instanceName);

}  // namespace morvalen::synth

#endif
