// SPDX-License-Identifier: Apache-2.0
#include "store/entry_format.hpp"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "common/utf8.hpp"

namespace morvalen::synth::store {
namespace {

// Turns a cache entry into one byte string and back, and checks the paths of its files. The layout
// is magic, version, checksum, key, then the payload, whose texts carry their length in front. The
// reader takes the fields in the order the writer put them, so a change to one side needs the same
// change to the other and a new format version. The path check stands apart: neither direction
// calls it, so callers run it themselves.
constexpr std::string_view kMagic = "MVSCACHE";
// With the 8 bytes of magic and 4 of version, the checksum starts at 12 and the key at 44; the
// payload follows at 76.
constexpr size_t kChecksumAt = kMagic.size() + 4;
constexpr size_t kKeyAt = kChecksumAt + 32;

// Little-endian whatever the host: 300 in 4 bytes goes out as 2c 01 00 00.
void putNumber(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i, value >>= 8) out += static_cast<char>(value & 0xff);
}

void putText(std::string& out, std::string_view text) {
  putNumber(out, text.size(), 8);
  out += text;
}

// Reads from the front of `rest`; every read fails once one has.
class Reader {
 public:
  explicit Reader(std::string_view rest) : rest_(rest) {}
  std::uint64_t number(int bytes) {
    if (!has(static_cast<size_t>(bytes))) return 0;
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
      value = value << 8 | static_cast<std::uint8_t>(rest_[static_cast<size_t>(i)]);
    rest_.remove_prefix(static_cast<size_t>(bytes));
    return value;
  }
  // After a failed length, number answers 0, but has still refuses because ok_ stays false, so the
  // caller can read on and test once at the end.
  std::string text() {
    const std::uint64_t length = number(8);
    if (!has(length)) return {};
    std::string text(rest_.substr(0, length));
    rest_.remove_prefix(length);
    return text;
  }
  bool ok() const { return ok_; }
  bool atEnd() const { return ok_ && rest_.empty(); }
  size_t left() const { return rest_.size(); }

 private:
  bool has(std::uint64_t size) {
    ok_ = ok_ && size <= rest_.size();
    return ok_;
  }
  std::string_view rest_;
  bool ok_ = true;
};

std::string_view asText(const Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace

std::string serialize(const Digest& key, const Entry& entry) {
  std::string out(kMagic);
  putNumber(out, kFormatVersion, 4);
  out.append(32, '\0');  // the checksum, once what follows it is known
  out += asText(key);
  putText(out, entry.synthInfo);
  putText(out, entry.flowOutput);
  putNumber(out, entry.outputLeftOut, 8);
  putNumber(out, entry.files.size(), 8);
  for (const File& file : entry.files) {
    putText(out, file.path);
    putNumber(out, file.mode & 0777, 4);
    putText(out, file.bytes);
  }
  // Covers the key and the payload, not the magic or the version.
  const Digest checksum = sha256(std::string_view(out).substr(kKeyAt));
  std::memcpy(out.data() + kChecksumAt, checksum.data(), checksum.size());
  return out;
}

Reading deserialize(const Digest& key, std::string_view bytes, Entry& entry) {
  if (bytes.size() < kKeyAt + key.size() || !bytes.starts_with(kMagic)) return Reading::Damaged;
  Reader header(bytes.substr(kMagic.size(), 4));
  // Tested before the checksum, so that an entry of another format is told apart from a damaged
  // one, which Cache::find deletes.
  if (header.number(4) != kFormatVersion) return Reading::OtherVersion;
  const std::string_view checked = bytes.substr(kKeyAt);
  const Digest checksum = sha256(checked);
  if (asText(checksum) != bytes.substr(kChecksumAt, checksum.size())) return Reading::Damaged;
  if (!checked.starts_with(asText(key))) return Reading::Damaged;

  Reader payload(checked.substr(key.size()));
  Entry read;
  read.synthInfo = payload.text();
  read.flowOutput = payload.text();
  read.outputLeftOut = payload.number(8);
  const std::uint64_t count = payload.number(8);
  // Each file takes at least 20 bytes: no count can make the loop outlast the bytes.
  if (count > payload.left() / 20) return Reading::Damaged;
  read.files.resize(count);
  for (File& file : read.files) {
    file.path = payload.text();
    file.mode = static_cast<std::uint32_t>(payload.number(4));
    file.bytes = payload.text();
  }
  // Catches both a read that ran short and bytes left over after the last file.
  if (!payload.atEnd()) return Reading::Damaged;
  // Assigned only here, so the caller's entry is unchanged on every other answer.
  entry = std::move(read);
  return Reading::Read;
}

std::optional<FileProblem> filesProblem(const std::vector<File>& files) {
  std::set<std::string_view> paths;
  for (const File& file : files)
    if (!paths.insert(file.path).second) return FileProblem{file.path, "given twice"};
  for (const std::string_view path : paths) {
    const auto fail = [path](std::string why) { return FileProblem{path, std::move(why)}; };
    if (path.find('\0') != std::string_view::npos) return fail("a NUL byte in the path");
    if (path.starts_with('/')) return fail("an absolute path");
    for (size_t start = 0;;) {
      const size_t end = std::min(path.find('/', start), path.size());
      const std::string_view part = path.substr(start, end - start);
      if (part.empty()) return fail(path.empty() ? "an empty path" : "an empty part in the path");
      if (part == "." || part == "..")
        return fail("a \"" + std::string(part) + "\" part in the path");
      // Leaves before the lookup below, since the whole path is in the set itself. With "a" and
      // "a/b" both given, "a/b" fails at its prefix "a".
      if (end == path.size()) break;
      if (paths.contains(path.substr(0, end))) return fail("below another file of the entry");
      start = end + 1;
    }
  }
  return std::nullopt;
}

}  // namespace morvalen::synth::store
