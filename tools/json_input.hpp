// Reading the host's input: whole files (or standard input), parsed without recursion and with
// a bound on nesting, so that no later walk over the tree can exhaust the stack.
#ifndef MORVALEN_TOOLS_JSON_INPUT_HPP
#define MORVALEN_TOOLS_JSON_INPUT_HPP

#include <string>
#include <string_view>

#include <rapidjson/document.h>

namespace morvalen::synth {

// Deeper input is refused while parsing; RapidJSON's copy and write recurse per level.
inline constexpr unsigned kMaxNesting = 512;

// The whole content of `path`, or of standard input for "-". On failure `error` says why
// (the system's message) and the result is empty.
std::string readInput(const std::string& path, std::string& error);

// Parses one JSON text. On failure the document is left null and `error` reads
// "LINE:COLUMN: message", with a 1-based line and byte column.
rapidjson::Document parseJson(std::string_view text, std::string& error);

}  // namespace morvalen::synth

#endif
