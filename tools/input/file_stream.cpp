// SPDX-License-Identifier: Apache-2.0
#include "input/file_stream.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text/text.hpp"

namespace morvalen::synth {

// What the first bytes say about a text that is not UTF-8 JSON, or nothing.
std::optional<std::string> foreignEncoding(std::string_view start) {
  const auto starts = [&](std::string_view prefix) { return start.starts_with(prefix); };
  using namespace std::string_view_literals;
  if (starts("\xef\xbb\xbf"sv))
    return "a UTF-8 byte-order mark, which JSON text must not begin with";
  if (starts("\0\0\xfe\xff"sv))
    return "UTF-32 (big-endian, with a byte-order mark); only UTF-8 is read";
  if (starts("\xff\xfe\0\0"sv))
    return "UTF-32 (little-endian, with a byte-order mark); only UTF-8 is read";
  if (starts("\xfe\xff"sv))
    return "UTF-16 (big-endian, with a byte-order mark); only UTF-8 is read";
  if (starts("\xff\xfe"sv))
    return "UTF-16 (little-endian, with a byte-order mark); only UTF-8 is read";
  if (start.size() >= 4) {
    const auto zero = [&](size_t i) { return start[i] == '\0'; };
    if (zero(0) && zero(1) && zero(2) && !zero(3)) return "UTF-32 (big-endian); only UTF-8 is read";
    if (!zero(0) && zero(1) && zero(2) && zero(3))
      return "UTF-32 (little-endian); only UTF-8 is read";
    if (zero(0) && !zero(1) && zero(2) && !zero(3))
      return "UTF-16 (big-endian); only UTF-8 is read";
    if (!zero(0) && zero(1) && !zero(2) && zero(3))
      return "UTF-16 (little-endian); only UTF-8 is read";
  }
  return std::nullopt;
}

FileStream::FileStream(int fd, std::string& bytes) : fd_(fd), bytes_(bytes) {
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
    bytes_.reserve(static_cast<size_t>(status.st_size) + kReadSize);  // and the read of the end
}

// Reads until more checked bytes are ready; false at the end of the file or a fault.
bool FileStream::fill() {
  while (position_ == checked_ && !ended_) {
    const size_t have = bytes_.size();
    // Within the capacity reserved for a regular file, so the string is never copied.
    const size_t room = bytes_.capacity() - have;
    const size_t chunk = room >= kReadSize ? std::min<size_t>(room, 1 << 20) : kReadSize;
    bytes_.resize(have + chunk);
    const ssize_t got = ::read(fd_, bytes_.data() + have, chunk);
    bytes_.resize(have + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0) {
      if (errno == EINTR) continue;
      stop(have, std::string("cannot read: ") + std::strerror(errno), false);
      break;
    }
    if (got == 0) ended_ = true;
    // Four bytes tell the encoding, unless the first ones are plain ASCII already.
    const auto plainStart = [&] {
      return std::all_of(bytes_.begin(), bytes_.end(),
                         [](char c) { return c != '\0' && static_cast<unsigned char>(c) < 0x80; });
    };
    if (!sniffed_ && (bytes_.size() >= 4 || ended_ || plainStart())) {
      sniffed_ = true;
      if (std::optional<std::string> encoding = foreignEncoding(bytes_)) {
        stop(0, *encoding, true);
        break;
      }
    }
    if (sniffed_) check();
  }
  return position_ < checked_;
}

namespace {

// The code of a \uXXXX escape at the start of `text`, if it is one.
std::optional<unsigned> escapedCode(std::string_view text) {
  if (text.size() < FileStream::kCodeEscape || text[1] != 'u') return std::nullopt;
  unsigned code = 0;
  for (const char digit : text.substr(2, 4)) {
    const auto value =
        std::string_view("0123456789abcdef")
            .find(static_cast<char>(digit >= 'A' && digit <= 'F' ? digit - 'A' + 'a' : digit));
    if (value == std::string_view::npos) return std::nullopt;
    code = code * 16 + static_cast<unsigned>(value);
  }
  return code;
}

}  // namespace

// Moves checked_ over the well-formed bytes; a sequence cut by the end of the read so far
// waits for the next read.
void FileStream::check() {
  const std::string_view all = bytes_;
  const auto inNumberToken = [](unsigned char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  };
  while (checked_ < all.size()) {
    const auto byte = static_cast<unsigned char>(all[checked_]);
    if (inNumber_ && !inNumberToken(byte)) endNumber(checked_);
    if (inString_ && !escaped_ && byte == '\\') {
      // A code's escape, taken whole: a cut one waits for the next read.
      if (all.size() - checked_ < kCodeEscape && !ended_) return;
      if (const std::optional<unsigned> code = escapedCode(all.substr(checked_, kCodeEscape))) {
        if (!takeCode(*code)) return;
        checked_ += kCodeEscape;
        continue;
      }
    }
    if (highSurrogateAt_) return stopAtLoneSurrogate(*highSurrogateAt_);
    if (byte >= 0x01 && byte < 0x80) {
      if (inString_) {
        if (escaped_)
          escaped_ = false;
        else if (byte == '\\')
          escaped_ = true;
        else if (byte == '"')
          inString_ = false;
      } else if (byte == '"') {
        inString_ = true;
      } else if (!inNumber_ && (byte == '-' || (byte >= '0' && byte <= '9'))) {
        inNumber_ = true;
        numberAt_ = checked_;
      }
      ++checked_;
      continue;
    }
    if (byte == 0) return stop(checked_, "a NUL byte, which JSON text cannot hold", true);
    const std::string_view rest = all.substr(checked_);
    const size_t length = utf8SequenceLength(rest);
    if (length == 0) {
      if (!ended_ && rest.size() < 4) return;
      char what[64];
      std::snprintf(what, sizeof what, "not UTF-8 (byte 0x%02x)", byte);
      return stop(checked_, what, true);
    }
    checked_ += length;
  }
  if (!inNumber_) return;
  if (ended_) return endNumber(all.size());
  // A number cut by the end of the read waits whole for the next one.
  checked_ = numberAt_;
  inNumber_ = false;
}

namespace {

// Whether `number` is a JSON number too long for the parser: valid by JSON's grammar, and with
// more than 300 digits before its point or an exponent above 300 (the parser refuses from about
// 308 on; a number well short of that is left to it).
bool tooLongForTheParser(std::string_view number) {
  constexpr size_t kLimit = 300;
  const auto digits = [&](size_t from) {
    const size_t end = number.find_first_not_of("0123456789", from);
    return (end == std::string_view::npos ? number.size() : end) - from;
  };
  size_t at = number.starts_with('-') ? 1 : 0;
  const size_t integer = digits(at);
  if (integer == 0 || (integer > 1 && number[at] == '0')) return false;
  at += integer;
  bool longer = integer > kLimit;
  if (at < number.size() && number[at] == '.') {
    const size_t fraction = digits(at + 1);
    if (fraction == 0) return false;
    at += 1 + fraction;
  }
  if (at < number.size() && (number[at] == 'e' || number[at] == 'E')) {
    ++at;
    const bool negative = at < number.size() && number[at] == '-';
    if (at < number.size() && (number[at] == '-' || number[at] == '+')) ++at;
    const size_t power = digits(at);
    if (power == 0) return false;
    std::string_view value = number.substr(at, power);
    value.remove_prefix(std::min(value.find_first_not_of('0'), value.size()));
    longer = longer || (!negative && (value.size() > 3 || (value.size() == 3 && value > "300")));
    at += power;
  }
  return at == number.size() && longer;
}

}  // namespace

void FileStream::endNumber(size_t end) {
  inNumber_ = false;
  const std::string_view number = std::string_view(bytes_).substr(numberAt_, end - numberAt_);
  if (!tooLongForTheParser(number)) return;
  longNumbers_.push_back({numberAt_, std::string(number)});
  maskLongNumber(bytes_.data() + numberAt_, number.size());
}

bool FileStream::takeCode(unsigned code) {
  const bool high = code >= 0xd800 && code <= 0xdbff;
  const bool low = code >= 0xdc00 && code <= 0xdfff;
  if (highSurrogateAt_ && !low) {
    stopAtLoneSurrogate(*highSurrogateAt_);
    return false;
  }
  if (low && !highSurrogateAt_) {
    stopAtLoneSurrogate(checked_);
    return false;
  }
  highSurrogateAt_ = high ? std::optional<size_t>(checked_) : std::nullopt;
  return true;
}

void FileStream::stopAtLoneSurrogate(size_t at) {
  stop(at, "a lone surrogate escape " + bytes_.substr(at, kCodeEscape) + ", which is no character",
       true);
}

void FileStream::stop(size_t at, std::string why, bool positioned) {
  ended_ = true;
  faultAt_ = at;
  fault_ = std::move(why);
  positioned_ = positioned;
}

}  // namespace morvalen::synth
