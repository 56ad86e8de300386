// SPDX-License-Identifier: Apache-2.0
// The scanner's input: a file read as the parser asks for it, checked as UTF-8 on the way.
#ifndef MORVALEN_TOOLS_INPUT_FILE_STREAM_HPP
#define MORVALEN_TOOLS_INPUT_FILE_STREAM_HPP

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/input.hpp"

namespace morvalen::synth {

// What the first bytes say about a text that is not UTF-8 JSON, or nothing.
std::optional<std::string> foreignEncoding(std::string_view start);

// The parser's input: the file, read as the parser asks for it into `bytes`, which keeps it
// all. Bytes are served only once checked as UTF-8 without NUL; the stream ends at the first
// that is not (or at a read error), and says why.
class FileStream {
 public:
  using Ch = char;
  static constexpr size_t kReadSize = 1 << 16;
  static constexpr size_t kCodeEscape = 6;  // \uXXXX

  FileStream(int fd, std::string& bytes);

  Ch Peek() { return position_ < checked_ || fill() ? bytes_[position_] : '\0'; }
  Ch Take() {
    const Ch c = Peek();
    if (position_ < checked_) ++position_;
    return c;
  }
  size_t Tell() const { return position_; }
  // Only parsing in place writes to a stream.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

  // After the stream ended: why, when it was not the end of the file.
  bool faulted() const { return !fault_.empty(); }
  size_t faultAt() const { return faultAt_; }
  const std::string& fault() const { return fault_; }
  bool positioned() const { return positioned_; }

  // The numbers too large for the parser, masked in the bytes it is served: see LongNumber.
  std::vector<LongNumber>& longNumbers() { return longNumbers_; }

 private:
  // Reads until more checked bytes are ready; false at the end of the file or a fault.
  bool fill();
  // Moves checked_ over the well-formed bytes; a sequence cut by the end of the read so far
  // waits for the next read. An escape of half a surrogate pair without the other half is no
  // character, as a surrogate's UTF-8 bytes are none: both stop the stream.
  void check();
  // The code of the escape at checked_; false when it stopped the stream.
  bool takeCode(unsigned code);
  void stopAtLoneSurrogate(size_t at);
  // A number token from numberAt_ to `end` is complete: masks it when the parser cannot take it.
  void endNumber(size_t end);
  void stop(size_t at, std::string why, bool positioned);

  int fd_;
  std::string& bytes_;
  size_t position_ = 0;
  size_t checked_ = 0;
  bool ended_ = false;
  bool sniffed_ = false;
  size_t faultAt_ = 0;
  std::string fault_;
  bool positioned_ = false;
  // Where the checked bytes stand in the JSON text: in a string (after a backslash), in a number.
  bool inString_ = false;
  bool escaped_ = false;
  bool inNumber_ = false;
  size_t numberAt_ = 0;
  std::optional<size_t>
      highSurrogateAt_;  // an escape of a pair's first half, waiting for its second
  std::vector<LongNumber> longNumbers_;
};

}  // namespace morvalen::synth

#endif
