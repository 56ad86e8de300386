// SPDX-License-Identifier: Apache-2.0
// The input layer: each FILE read and checked as it is read, never more than the text up to a
// fault, and its bytes kept so that the output can repeat them exactly. It knows JSON, not the
// plug-in: which instances a file holds, where each one's text lies and where "synth_info" goes.
#ifndef MORVALEN_TOOLS_INPUT_INPUT_HPP
#define MORVALEN_TOOLS_INPUT_INPUT_HPP

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/reader.h>

namespace morvalen::synth {

// How an instance's text, read once, is parsed into a document again. Without
// kParseFullPrecisionFlag: its path in RapidJSON 1.1.0 takes the leading zeros of a zero
// significand (0E-111), which is undefined; the output repeats the numbers as written anyway.
// Numbers are read as the input writes them: a value that no double holds exactly, or none at
// all (1e309), is still a number (see input/numbers.hpp).
inline constexpr unsigned kReparseFlags = rapidjson::kParseStopWhenDoneFlag;

// Deeper input is refused while reading; RapidJSON's copy and write recurse per level.
inline constexpr unsigned kMaxNesting = 512;

// One instance: a root value, or an element of a root array.
struct InstanceText {
  size_t begin = 0;     // its first byte (for a value other than an object or array: its end)
  size_t end = 0;       // one past its last byte
  size_t insertAt = 0;  // objects: just after the last member's value, or after "{" when none
  bool isObject = false;
  bool inArray = false;
  uint32_t text = 0;      // which JSON text of the file, from 0
  uint32_t position = 0;  // its index in the root array
  uint32_t members = 0;
  // The first "instance_name" and "class_name" members, when they are strings: their decoded
  // text in ScannedFile::names (a class name there once for all its instances).
  bool hasName = false;
  bool hasClassName = false;
  size_t nameAt = 0, nameLength = 0;
  size_t classNameAt = 0, classNameLength = 0;
  // The pool bytes a document parsed in place from the text needs (members and elements), and
  // the bytes of values its parser holds at once.
  size_t poolBytes = 0;
  size_t stackBytes = 0;
};

// A number that RapidJSON's parser does not take (its value is beyond a double's range, 1e309):
// valid JSON all the same. The parser is served a number of the same length in its place, so
// that it ends where the number ends; the file's bytes keep it as written, and a reparse puts
// it back (input/numbers.hpp).
struct LongNumber {
  size_t at = 0;  // its first byte in the file
  std::string text;
};

// Writes the stand-in over the `length` bytes of a long number at `at`: "0.000...".
inline void maskLongNumber(char* at, size_t length) {
  for (size_t i = 0; i < length; ++i) at[i] = i == 1 ? '.' : '0';
}

struct JsonText {
  size_t begin = 0, end = 0;
  bool isArray = false;
  size_t firstInstance = 0, instanceCount = 0;
};

// One FILE read whole: its bytes, its JSON texts (a file may hold a stream of them), and their
// instances in order.
struct ScannedFile {
  std::string label;  // the name shown in messages: printable, "<stdin>" for "-"
  std::string bytes;
  std::string names;
  std::vector<JsonText> texts;
  std::deque<InstanceText> instances;  // grows without moving what it holds: no copy at peak
  std::vector<LongNumber> longNumbers;  // in the order of the file

  std::string_view textOf(const InstanceText& instance) const {
    return std::string_view(bytes).substr(instance.begin, instance.end - instance.begin);
  }
  std::string_view nameOf(const InstanceText& instance) const {
    return std::string_view(names).substr(instance.nameAt, instance.nameLength);
  }
  std::string_view classNameOf(const InstanceText& instance) const {
    return std::string_view(names).substr(instance.classNameAt, instance.classNameLength);
  }
};

// Reads and checks the file open on `fd` (not closed here). Every fault found goes to
// `problem` as a line "LABEL:LINE:COLUMN: what" or "LABEL: what"; reading stops at a fault of
// the file as a whole (unreadable, not JSON, not UTF-8) and its bytes are dropped. Answers
// whether the file had no such fault. Throws std::bad_alloc when memory runs out.
bool scanFile(int fd, ScannedFile& file, const std::function<void(std::string)>& problem);

// Writes the file's bytes with `pieceOf(i)` inserted at instance i's insertAt, and a newline at
// the end when the file does not end with one, so that files written one after another still
// form a stream of JSON texts.
void spliceFile(const ScannedFile& file, const std::function<std::string_view(size_t)>& pieceOf,
                const std::function<void(std::string_view)>& write);

// The groups of indices (0 to count - 1) whose `keyOf` texts are equal, of two or more each,
// every group in increasing order; indices whose key is not given take no part.
std::vector<std::vector<size_t>> equalKeyGroups(
    size_t count, const std::function<std::optional<std::string>(size_t)>& keyOf);

// "FILE", "#N" for the N-th JSON text of the file from the second on, "[I]" for an element of
// a root array, then " NAME" when the instance has a string "instance_name". Printable.
std::string instanceLabel(const ScannedFile& file, const InstanceText& instance);

// "LINE:COLUMN" of a byte offset, both from 1, the column in bytes.
std::string positionOf(std::string_view bytes, size_t offset);

}  // namespace morvalen::synth

#endif
