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
  if (starts("\xef\xbb\xbf"sv)) return "a UTF-8 byte-order mark, which JSON text must not begin with";
  if (starts("\0\0\xfe\xff"sv)) return "UTF-32 (big-endian, with a byte-order mark); only UTF-8 is read";
  if (starts("\xff\xfe\0\0"sv)) return "UTF-32 (little-endian, with a byte-order mark); only UTF-8 is read";
  if (starts("\xfe\xff"sv)) return "UTF-16 (big-endian, with a byte-order mark); only UTF-8 is read";
  if (starts("\xff\xfe"sv)) return "UTF-16 (little-endian, with a byte-order mark); only UTF-8 is read";
  if (start.size() >= 4) {
    const auto zero = [&](size_t i) { return start[i] == '\0'; };
    if (zero(0) && zero(1) && zero(2) && !zero(3)) return "UTF-32 (big-endian); only UTF-8 is read";
    if (!zero(0) && zero(1) && zero(2) && zero(3)) return "UTF-32 (little-endian); only UTF-8 is read";
    if (zero(0) && !zero(1) && zero(2) && !zero(3)) return "UTF-16 (big-endian); only UTF-8 is read";
    if (!zero(0) && zero(1) && !zero(2) && zero(3)) return "UTF-16 (little-endian); only UTF-8 is read";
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
      return std::all_of(bytes_.begin(), bytes_.end(), [](char c) {
        return c != '\0' && static_cast<unsigned char>(c) < 0x80;
      });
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

// Moves checked_ over the well-formed bytes; a sequence cut by the end of the read so far
// waits for the next read.
void FileStream::check() {
  const std::string_view all = bytes_;
  while (checked_ < all.size()) {
    const auto byte = static_cast<unsigned char>(all[checked_]);
    if (byte >= 0x01 && byte < 0x80) {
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
}

void FileStream::stop(size_t at, std::string why, bool positioned) {
  ended_ = true;
  faultAt_ = at;
  fault_ = std::move(why);
  positioned_ = positioned;
}

}  // namespace morvalen::synth
