// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstdint>
#include <map>
#include <new>
#include <optional>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "input/file_stream.hpp"
#include "input/input.hpp"
#include "text/json_memory.hpp"

namespace morvalen::synth {
namespace {

constexpr size_t kAlignment = 8;  // RapidJSON's pool rounds every allocation up to this
// Rounds up to a multiple of 8: 20 gives 24, 24 stays 24 and 0 stays 0.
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
    // Key() has set key_ for the member whose value this is. Strings deeper down, or in an
    // instance that is an array, fail this test and are merely counted.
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
    // A key takes one Value on the document's stack until its object closes, as its value does.
    push(sizeof(rapidjson::Value));
    if (atInstanceMember()) {
      const std::string_view name(text, length);
      key_ = Watched::Other;
      // The first member of a name decides. The seen flag is set whatever the value turns out to
      // be, so after "instance_name": 5 a second "instance_name" with a string is ignored.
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
    // The members move from the stack to the pool when the object closes: one Member each there,
    // two Values each (key and value) off the stack.
    return close(members, aligned(members * sizeof(rapidjson::Value::Member)), 2 * members);
  }
  bool EndArray(rapidjson::SizeType elements) {
    return close(elements, aligned(elements * sizeof(rapidjson::Value)), elements);
  }

 private:
  enum class Watched { Other, Name, ClassName };

  // The open containers' count, from the root's at 0; instances sit at instanceDepth().
  size_t instanceDepth() const { return file_.texts.back().isArray ? 1 : 0; }
  // In a root array the instances open at depth 1 and their members are met at depth 2; for a root
  // object the members are at depth 1.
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
    // std::less<> lets the map be searched with a string_view, without building a string for a
    // name already kept.
    const auto known = classNames_.find(name);
    if (known != classNames_.end()) return known->second;
    const size_t at = keep(name.data(), name.size());
    classNames_.emplace(std::string(name), at);
    return at;
  }

  // Keeps the running stack size and records its peak for the instance. In {"a":1,"b":[2,3]} the
  // peak is 7 Values, reached at the 3: the object, key and value of "a", key "b", the array and
  // its two elements.
  void push(size_t bytes) {
    if (!inInstance_) return;
    stack_ += bytes;
    file_.instances.back().stackBytes = std::max(file_.instances.back().stackBytes, stack_);
  }

  // A value starts: a new text at the root, a new instance at the instance depth.
  void begin(bool isObject, bool isArray) {
    // Must come before instanceDepth() is asked, which reads texts.back(): at the root this text
    // is the one it has to see.
    if (depth_ == 0) {
      JsonText& text = file_.texts.emplace_back();
      text.begin = stream_.Tell();
      text.isArray = isArray;
      text.firstInstance = file_.instances.size();
      // A root array is no instance itself; its elements become instances when they start at depth
      // 1.
      if (isArray) return;
    }
    if (depth_ == instanceDepth() && !inInstance_) {
      JsonText& text = file_.texts.back();
      InstanceText& instance = file_.instances.emplace_back();
      instance.begin = stream_.Tell();  // its "{" or "[", before the parser takes it
      instance.isObject = isObject;
      instance.inArray = text.isArray;
      instance.text = text_;
      // The count before this instance is its 0-based place in the text.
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
    // Outside an instance, depth 0 means that a root array has just closed.
    if (!inInstance_) {
      if (depth_ == 0) file_.texts.back().end = end;
      return;
    }
    // Remembers where the latest member value stops, which close() uses as the insertion point,
    // and forgets the key so that it cannot be applied to a later string.
    if (depth_ == instanceDepth() + 1) {
      lastValueEnd_ = end;
      key_ = Watched::Other;
    } else if (depth_ == instanceDepth()) {
      file_.instances.back().end = end;
      inInstance_ = false;
      // A root that is an instance itself ends its text too.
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
    // Tested before begin(), so the refused container adds no text or instance. Returning false
    // makes the parser stop with a termination error, and tooDeep_ tells scanFile the cause.
    if (depth_ == kMaxNesting) {
      tooDeep_ = true;
      return false;
    }
    // The container belongs to its parent's depth, so begin() has to run before depth_ grows.
    begin(isObject, !isObject);
    push(sizeof(rapidjson::Value));
    ++depth_;
    return true;
  }

  bool close(rapidjson::SizeType count, size_t poolBytes, size_t values) {
    // Back to the depth at which the container was opened, so that ended() sees the same depth as
    // begin() did.
    --depth_;
    if (inInstance_) {
      InstanceText& instance = file_.instances.back();
      instance.poolBytes += poolBytes;
      // Takes off the children; the Value pushed by open() for the container itself stays, now as
      // a child of its parent.
      stack_ -= values * sizeof(rapidjson::Value);
      if (depth_ == instanceDepth() && instanceIsObject_) {
        instance.members = count;
        // New members go right after the last value, ahead of any white space before the brace: 6
        // for {"a":1 } at offset 0. In an empty object they go just after the opening brace.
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

std::string positionOf(std::string_view bytes, size_t offset) {
  const std::string_view before = bytes.substr(0, offset);
  const size_t lineStart = before.rfind('\n');
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t column = lineStart == std::string_view::npos ? offset + 1 : offset - lineStart;
  return std::to_string(line) + ":" + std::to_string(column);
}

// Reads JSON texts one after another until the stream ends, with a new Scanner for each, and
// appends their instances to `file`. On failure one problem is told and `file` is emptied except
// for its label, so instances found before the fault are dropped.
bool scanFile(int fd, ScannedFile& file, const std::function<void(std::string)>& problem) {
  FileStream stream(fd, file.bytes);
  rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator> reader;
  auto fail = [&](size_t at, const std::string& what) {
    // The position is worked out from file.bytes, so this has to precede the reset in the next
    // step.
    problem(file.label + ":" + positionOf(file.bytes, at) + ": " + what);
    file = ScannedFile{std::move(file.label), {}, {}, {}, {}, {}};
    return false;
  };
  for (uint32_t text = 0;; ++text) {
    while (isSpace(stream.Peek())) stream.Take();
    // A NUL from Peek stands for the end of the input or for a fault of the stream, so the fault
    // is looked at first.
    if (stream.Peek() == '\0') {
      if (stream.faulted() && !stream.positioned()) {
        problem(file.label + ": " + stream.fault());
        file = ScannedFile{std::move(file.label), {}, {}, {}, {}, {}};
        return false;
      }
      if (stream.faulted()) return fail(stream.faultAt(), stream.fault());
      if (text == 0) return fail(stream.Tell(), "JSON syntax error: The document is empty.");
      // The bytes as written again, where the parser was served a stand-in.
      for (const LongNumber& number : stream.longNumbers())
        file.bytes.replace(number.at, number.text.size(), number.text);
      file.longNumbers = std::move(stream.longNumbers());
      return true;
    }
    Scanner scanner(stream, file, text);
    // Iterative parsing keeps nesting off the call stack, stopping when done leaves the next text
    // for the next round, and numbers come as their text through RawNumber, without being
    // converted.
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag |
                     rapidjson::kParseNumbersAsStringsFlag>(stream,
                                                                                         scanner);
    if (!result.IsError()) continue;
    // A stream fault at or before the parser's error offset is the real cause; the syntax error
    // only follows from it.
    if (stream.faulted() && stream.faultAt() <= result.Offset()) {
      if (!stream.positioned()) {
        problem(file.label + ": " + stream.fault());
        file = ScannedFile{std::move(file.label), {}, {}, {}, {}, {}};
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
