/*
 * Reads a file or standard input whole into a string and turns such a string into a RapidJSON
 * document. The two steps are independent: the caller passes the text on, and each step clears
 * `error` first and fills it on failure. During a parse the reader's events pass through a filter
 * that counts open containers and stops the reader at the nesting limit. Errors in the text are
 * turned from byte offsets into line and column.
 */
#include "json_input.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace morvalen::synth {
namespace {

// Holds the descriptor for the time of a read. Copying is deleted because two holders would close
// the same descriptor twice; standard input is borrowed and stays open.
class InputFile {
 public:
  explicit InputFile(const std::string& path)
      : fd_(path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
        owned_(path != "-") {}
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

// Forwards the parser's events to the document under construction and stops the parse at the
// first array or object that opens beyond kMaxNesting levels.
class NestingLimit {
 public:
  explicit NestingLimit(rapidjson::Document& document) : document_(document) {}

  bool tooDeep() const { return tooDeep_; }

  bool Null() { return document_.Null(); }
  bool Bool(bool b) { return document_.Bool(b); }
  bool Int(int i) { return document_.Int(i); }
  bool Uint(unsigned u) { return document_.Uint(u); }
  bool Int64(int64_t i) { return document_.Int64(i); }
  bool Uint64(uint64_t u) { return document_.Uint64(u); }
  bool Double(double d) { return document_.Double(d); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
    return document_.RawNumber(text, length, copy);
  }
  bool String(const char* text, rapidjson::SizeType length, bool copy) {
    return document_.String(text, length, copy);
  }
  bool Key(const char* text, rapidjson::SizeType length, bool copy) {
    return document_.Key(text, length, copy);
  }
  // When enter() refuses, the document does not receive the event, and the false result ends the
  // parse.
  bool StartObject() { return enter() && document_.StartObject(); }
  bool EndObject(rapidjson::SizeType members) {
    --depth_;
    return document_.EndObject(members);
  }
  bool StartArray() { return enter() && document_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    --depth_;
    return document_.EndArray(elements);
  }

 private:
  bool enter() {
    // With 512 containers open the next one is refused, so 512 levels pass and the 513th fails.
    if (depth_ == kMaxNesting) {
      tooDeep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  rapidjson::Document& document_;
  unsigned depth_ = 0;
  bool tooDeep_ = false;
};

// Columns count bytes, not characters: after "é" in UTF-8 the next byte is column 3. On the first
// line there is no newline to measure from, hence offset + 1.
std::string position(std::string_view text, size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const size_t lineStart = before.rfind('\n');
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t column = lineStart == std::string_view::npos ? offset + 1 : offset - lineStart;
  return std::to_string(line) + ":" + std::to_string(column);
}

}  // namespace

std::string readInput(const std::string& path, std::string& error) {
  error.clear();
  InputFile file(path);
  if (file.get() < 0) {
    error = std::strerror(errno);
    return {};
  }
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    // A read of 0 bytes is the end of the input; an empty file thus gives an empty string with
    // `error` empty, which tells it from a failure.
    if (got == 0) return content;
    if (got < 0) {
      // A signal broke off the read before any byte came; it is simply tried again.
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      // What was read so far is dropped, so a caller cannot take a partial file for a whole one.
      return {};
    }
    content.append(buffer, static_cast<size_t>(got));
  }
}

rapidjson::Document parseJson(std::string_view text, std::string& error) {
  error.clear();
  // The parser takes a NUL byte for the end of the text, which would silently drop what follows.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    error = position(text, nul) + ": JSON syntax error: a NUL byte, which JSON text cannot hold";
    return rapidjson::Document();
  }
  rapidjson::ParseResult result;
  bool tooDeep = false;
  // Populate() calls this with the document as event handler and takes over the finished value if
  // it returns true. The result and the nesting flag leave through the captured variables.
  auto parse = [&](rapidjson::Document& target) {
    NestingLimit limited(target);
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::Reader reader;
    result = reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(
        stream, limited);
    tooDeep = limited.tooDeep();
    return !result.IsError();
  };
  rapidjson::Document document;
  document.Populate(parse);
  // A refused container also makes the parser report an error, a plain termination, so this cause
  // has to be tested first.
  if (tooDeep) {
    error = position(text, result.Offset()) + ": nested deeper than " +
            std::to_string(kMaxNesting) + " levels";
  } else if (result.IsError()) {
    error = position(text, result.Offset()) + ": JSON syntax error: " +
            rapidjson::GetParseError_En(result.Code());
  }
  if (!error.empty()) document.SetNull();
  return document;
}

}  // namespace morvalen::synth
