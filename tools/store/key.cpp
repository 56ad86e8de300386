// SPDX-License-Identifier: Apache-2.0
// Keys: SHA-256 of a stream of length-prefixed named fields.
#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/utf8.hpp"
#include "store/cache.hpp"
#include "store/posix.hpp"

namespace morvalen::synth::store {
namespace {

// Changed whenever what the fields mean changes, so that no old key is met again.
constexpr std::string_view kKeyFormat = "morvalen-synth cache key 1";

void update(sha256_ctx& context, std::string_view bytes) {
  sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

// Eight bytes, lowest first, whatever the machine's own byte order, so that the same fields give
// the same digest on each machine.
void updateLength(sha256_ctx& context, std::uint64_t length) {
  std::uint8_t bytes[8];
  for (auto& byte : bytes) {
    byte = static_cast<std::uint8_t>(length);
    length >>= 8;
  }
  sha256_update(&context, sizeof bytes, bytes);
}

// Takes the context by value: sha256_digest resets the one it is given, and here that is the copy.
// KeyBuilder::digest() can therefore be const, and fields added after it still build on those
// before.
Digest finish(sha256_ctx context) {
  Digest digest;
  sha256_digest(&context, digest.size(), digest.data());
  return digest;
}

}  // namespace

std::string toHex(const Digest& digest) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xf];
  }
  return hex;
}

Digest sha256(std::string_view bytes) {
  sha256_ctx context;
  sha256_init(&context);
  update(context, bytes);
  return finish(context);
}

// Reads with pread at its own offsets, so the position of `fd` neither matters nor moves. No
// digest comes back on a read error or when the file ends before `length`; a `length` of 0 gives
// the digest of no bytes.
std::optional<Digest> hashPrefix(int fd, std::uint64_t length) {
  sha256_ctx context;
  sha256_init(&context);
  std::string block(1 << 16, '\0');
  for (std::uint64_t at = 0; at < length;) {
    // The smaller of block and rest keeps bytes past `length` out: for 70000 the reads ask for
    // 65536, then 4464.
    const ssize_t got =
        ::pread(fd, block.data(), std::min<std::uint64_t>(block.size(), length - at),
                static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    update(context, std::string_view(block).substr(0, static_cast<size_t>(got)));
    at += static_cast<std::uint64_t>(got);
  }
  return finish(context);
}

Digest hashFile(const std::string& path) {
  const auto fail = [&path](int error) {
    return std::runtime_error("cannot read " + printable(path) + ": " + errorText(error));
  };
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  // The size is fixed here: bytes appended later are not hashed, and a file that shrinks meanwhile
  // fails.
  if (!file || ::fstat(file.get(), &status) != 0) throw fail(errno);
  const std::optional<Digest> digest =
      hashPrefix(file.get(), static_cast<std::uint64_t>(status.st_size));
  if (!digest) throw fail(errno != 0 ? errno : EIO);
  return *digest;
}

KeyBuilder::KeyBuilder() {
  sha256_init(&context_);
  update(context_, kKeyFormat);
}

// The lengths keep the boundaries: ("ab", "c") and ("a", "bc") give different keys. The order of
// the calls counts too.
KeyBuilder& KeyBuilder::add(std::string_view name, std::string_view bytes) {
  updateLength(context_, name.size());
  update(context_, name);
  updateLength(context_, bytes.size());
  update(context_, bytes);
  return *this;
}

KeyBuilder& KeyBuilder::add(std::string_view name, const Digest& digest) {
  return add(name, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Digest KeyBuilder::digest() const { return finish(context_); }

}  // namespace morvalen::synth::store
