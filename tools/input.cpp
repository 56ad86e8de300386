// SPDX-License-Identifier: Apache-2.0
#include "input.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "text.hpp"

namespace morvalen::synth {
namespace {

// RapidJSON's allocator interface over malloc, but one that reports exhaustion: the parser's
// stack would otherwise write through the null pointer.
struct ThrowingAllocator {
  [[maybe_unused]] static const bool kNeedFree = true;  // read by RapidJSON's stack
  void* Malloc(size_t size) {
    if (size == 0) return nullptr;
    if (void* memory = std::malloc(size)) return memory;
    throw std::bad_alloc();
  }
  void* Realloc(void* original, size_t /*originalSize*/, size_t size) {
    if (size == 0) {
      std::free(original);
      return nullptr;
    }
    if (void* memory = std::realloc(original, size)) return memory;
    throw std::bad_alloc();
  }
  static void Free(void* memory) { std::free(memory); }
};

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

// The parser's input: the file, read as the parser asks for it into `bytes`, which keeps it
// all. Bytes are served only once checked as UTF-8 without NUL; the stream ends at the first
// that is not (or at a read error), and says why.
class FileStream {
 public:
  using Ch = char;
  static constexpr size_t kReadSize = 1 << 16;

  FileStream(int fd, std::string& bytes) : fd_(fd), bytes_(bytes) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
      bytes_.reserve(static_cast<size_t>(status.st_size) + kReadSize);  // and the read of the end
  }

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

 private:
  // Reads until more checked bytes are ready; false at the end of the file or a fault.
  bool fill() {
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
  void check() {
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

  void stop(size_t at, std::string why, bool positioned) {
    ended_ = true;
    faultAt_ = at;
    fault_ = std::move(why);
    positioned_ = positioned;
  }

  int fd_;
  std::string& bytes_;
  size_t position_ = 0;
  size_t checked_ = 0;
  bool ended_ = false;
  bool sniffed_ = false;
  size_t faultAt_ = 0;
  std::string fault_;
  bool positioned_ = false;
};

constexpr size_t kAlignment = 8;  // RapidJSON's pool rounds every allocation up to this
constexpr size_t aligned(size_t size) { return (size + kAlignment - 1) / kAlignment * kAlignment; }

// The parser's events for one JSON text: where its instances lie and what they need.
class Scanner {
 public:
  Scanner(FileStream& stream, ScannedFile& file, uint32_t text)
      : stream_(stream), file_(file), text_(text) {}

  bool tooDeep() const { return tooDeep_; }

  bool Null() { return scalar(); }
  bool Bool(bool) { return scalar(); }
  bool Int(int) { return scalar(); }
  bool Uint(unsigned) { return scalar(); }
  bool Int64(int64_t) { return scalar(); }
  bool Uint64(uint64_t) { return scalar(); }
  bool Double(double) { return scalar(); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return scalar(); }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (atInstanceMember()) {
      InstanceText& instance = file_.instances.back();
      if (key_ == Watched::Name) {
        instance.hasName = true;
        instance.nameAt = keep(text, length);
        instance.nameLength = length;
      } else if (key_ == Watched::ClassName) {
        instance.hasClassName = true;
        instance.classNameAt = keepClassName(std::string_view(text, length));
        instance.classNameLength = length;
      }
    }
    return scalar();
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    push(sizeof(rapidjson::Value));
    if (atInstanceMember()) {
      const std::string_view name(text, length);
      key_ = Watched::Other;
      if (name == "instance_name" && !seenName_) {
        seenName_ = true;
        key_ = Watched::Name;
      } else if (name == "class_name" && !seenClassName_) {
        seenClassName_ = true;
        key_ = Watched::ClassName;
      }
    }
    return true;
  }
  bool StartObject() { return open(true); }
  bool StartArray() { return open(false); }
  bool EndObject(rapidjson::SizeType members) {
    return close(members, aligned(members * sizeof(rapidjson::Value::Member)), 2 * members);
  }
  bool EndArray(rapidjson::SizeType elements) {
    return close(elements, aligned(elements * sizeof(rapidjson::Value)), elements);
  }

 private:
  enum class Watched { Other, Name, ClassName };

  // The open containers' count, from the root's at 0; instances sit at instanceDepth().
  size_t instanceDepth() const { return file_.texts.back().isArray ? 1 : 0; }
  bool atInstanceMember() const {
    return inInstance_ && instanceIsObject_ && depth_ == instanceDepth() + 1;
  }

  size_t keep(const char* text, size_t length) {
    const size_t at = file_.names.size();
    file_.names.append(text, length);
    return at;
  }

  // A graph names few classes: each is kept once.
  size_t keepClassName(std::string_view name) {
    const auto known = classNames_.find(name);
    if (known != classNames_.end()) return known->second;
    const size_t at = keep(name.data(), name.size());
    classNames_.emplace(std::string(name), at);
    return at;
  }

  void push(size_t bytes) {
    if (!inInstance_) return;
    stack_ += bytes;
    file_.instances.back().stackBytes = std::max(file_.instances.back().stackBytes, stack_);
  }

  // A value starts: a new text at the root, a new instance at the instance depth.
  void begin(bool isObject, bool isArray) {
    if (depth_ == 0) {
      JsonText& text = file_.texts.emplace_back();
      text.begin = stream_.Tell();
      text.isArray = isArray;
      text.firstInstance = file_.instances.size();
      if (isArray) return;
    }
    if (depth_ == instanceDepth() && !inInstance_) {
      JsonText& text = file_.texts.back();
      InstanceText& instance = file_.instances.emplace_back();
      instance.begin = stream_.Tell();  // its "{" or "[", before the parser takes it
      instance.isObject = isObject;
      instance.inArray = text.isArray;
      instance.text = text_;
      instance.position = static_cast<uint32_t>(text.instanceCount++);
      inInstance_ = true;
      instanceIsObject_ = isObject;
      seenName_ = seenClassName_ = false;
      stack_ = 0;
    }
  }

  // A value has ended at `end`: at the instance depth, its instance; one level in, a member's
  // value.
  void ended(size_t end) {
    if (!inInstance_) {
      if (depth_ == 0) file_.texts.back().end = end;
      return;
    }
    if (depth_ == instanceDepth() + 1) {
      lastValueEnd_ = end;
      key_ = Watched::Other;
    } else if (depth_ == instanceDepth()) {
      file_.instances.back().end = end;
      inInstance_ = false;
      if (depth_ == 0) file_.texts.back().end = end;
    }
  }

  bool scalar() {
    begin(false, false);
    push(sizeof(rapidjson::Value));
    ended(stream_.Tell());  // the parser has taken the scalar
    return true;
  }

  bool open(bool isObject) {
    if (depth_ == kMaxNesting) {
      tooDeep_ = true;
      return false;
    }
    begin(isObject, !isObject);
    push(sizeof(rapidjson::Value));
    ++depth_;
    return true;
  }

  bool close(rapidjson::SizeType count, size_t poolBytes, size_t values) {
    --depth_;
    if (inInstance_) {
      InstanceText& instance = file_.instances.back();
      instance.poolBytes += poolBytes;
      stack_ -= values * sizeof(rapidjson::Value);
      if (depth_ == instanceDepth() && instanceIsObject_) {
        instance.members = count;
        instance.insertAt = count > 0 ? lastValueEnd_ : instance.begin + 1;
      }
    }
    ended(stream_.Tell() + 1);  // the parser takes the "}" or "]" after this event
    return true;
  }

  FileStream& stream_;
  ScannedFile& file_;
  uint32_t text_;
  size_t depth_ = 0;
  bool tooDeep_ = false;
  bool inInstance_ = false;
  bool instanceIsObject_ = false;
  bool seenName_ = false;
  bool seenClassName_ = false;
  Watched key_ = Watched::Other;
  size_t lastValueEnd_ = 0;
  size_t stack_ = 0;
  std::map<std::string, size_t, std::less<>> classNames_;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void spliceFile(const ScannedFile& file, const std::function<std::string_view(size_t)>& pieceOf,
                const std::function<void(std::string_view)>& write) {
  const std::string_view bytes = file.bytes;
  size_t at = 0;
  for (size_t i = 0; i < file.instances.size(); ++i) {
    const std::string_view piece = pieceOf(i);
    if (piece.empty()) continue;
    const size_t insertAt = file.instances[i].insertAt;
    write(bytes.substr(at, insertAt - at));
    write(piece);
    at = insertAt;
  }
  write(bytes.substr(at));
  if (!bytes.empty() && bytes.back() != '\n') write("\n");
}

std::vector<std::vector<size_t>> equalKeyGroups(
    size_t count, const std::function<std::optional<std::string>(size_t)>& keyOf) {
  // Sorted by hash, so that only keys of equal hash are compared (and kept) at once.
  std::vector<std::pair<size_t, size_t>> hashed;
  for (size_t i = 0; i < count; ++i)
    if (const std::optional<std::string> key = keyOf(i))
      hashed.emplace_back(std::hash<std::string>{}(*key), i);
  std::sort(hashed.begin(), hashed.end());
  std::vector<std::vector<size_t>> groups;
  for (size_t start = 0; start < hashed.size();) {
    size_t stop = start + 1;
    while (stop < hashed.size() && hashed[stop].first == hashed[start].first) ++stop;
    if (stop - start > 1) {
      std::map<std::string, std::vector<size_t>> byKey;
      for (size_t k = start; k < stop; ++k) byKey[*keyOf(hashed[k].second)].push_back(hashed[k].second);
      for (auto& [key, members] : byKey)
        if (members.size() > 1) groups.push_back(std::move(members));
    }
    start = stop;
  }
  std::sort(groups.begin(), groups.end());
  return groups;
}

std::string positionOf(std::string_view bytes, size_t offset) {
  const std::string_view before = bytes.substr(0, offset);
  const size_t lineStart = before.rfind('\n');
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t column = lineStart == std::string_view::npos ? offset + 1 : offset - lineStart;
  return std::to_string(line) + ":" + std::to_string(column);
}

bool scanFile(int fd, ScannedFile& file, const std::function<void(std::string)>& problem) {
  FileStream stream(fd, file.bytes);
  rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator> reader;
  auto fail = [&](size_t at, const std::string& what) {
    problem(file.label + ":" + positionOf(file.bytes, at) + ": " + what);
    file = ScannedFile{std::move(file.label), {}, {}, {}, {}};
    return false;
  };
  for (uint32_t text = 0;; ++text) {
    while (isSpace(stream.Peek())) stream.Take();
    if (stream.Peek() == '\0') {
      if (stream.faulted() && !stream.positioned()) {
        problem(file.label + ": " + stream.fault());
        file = ScannedFile{std::move(file.label), {}, {}, {}, {}};
        return false;
      }
      if (stream.faulted()) return fail(stream.faultAt(), stream.fault());
      if (text == 0) return fail(stream.Tell(), "JSON syntax error: The document is empty.");
      return true;
    }
    Scanner scanner(stream, file, text);
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag>(stream,
                                                                                         scanner);
    if (!result.IsError()) continue;
    if (stream.faulted() && stream.faultAt() <= result.Offset()) {
      if (!stream.positioned()) {
        problem(file.label + ": " + stream.fault());
        file = ScannedFile{std::move(file.label), {}, {}, {}, {}};
        return false;
      }
      return fail(stream.faultAt(), stream.fault());
    }
    if (scanner.tooDeep())
      return fail(result.Offset(),
                  "nested deeper than " + std::to_string(kMaxNesting) + " levels");
    return fail(result.Offset(),
                std::string("JSON syntax error: ") + rapidjson::GetParseError_En(result.Code()));
  }
}

}  // namespace morvalen::synth
