// SPDX-License-Identifier: Apache-2.0
// What the tool and a worker say to each other over their socket. The tool asks with an
// instance's place in the plan, which the worker shares (the plan was loaded before the fork),
// four bytes, and may ask for several in one write (fast instances: see the pool); the worker
// answers each request, in order, with one reply: an eight-byte length, then a kind byte and
// its fields, numbers in the host's order (both ends are one executable) and texts as an
// eight-byte length and their bytes. Binary rather than JSON: the `written` piece may be a
// whole re-serialised description, megabytes, and goes through as it is, with no escaping and
// no second parse.
#ifndef MORVALEN_TOOLS_WORKERS_PROTOCOL_HPP
#define MORVALEN_TOOLS_WORKERS_PROTOCOL_HPP

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "run/result.hpp"

namespace morvalen::synth {

using Request = uint32_t;

// One record: its length, then its fields.
class RecordWriter {
 public:
  RecordWriter() : bytes_(sizeof(uint64_t), '\0') {}
  template <class Number>
  void number(Number value) {
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void text(std::string_view value) {
    number(uint64_t{value.size()});
    bytes_.append(value);
  }
  std::string done();  // the record, whole

 private:
  std::string bytes_;
};

// The fields of one record's body; throws std::runtime_error past its end or on a choice out
// of range.
class RecordReader {
 public:
  explicit RecordReader(std::string_view body) : rest_(body) {}
  template <class Number>
  Number number() {
    Number value;
    std::memcpy(&value, take(sizeof value).data(), sizeof value);
    return value;
  }
  std::string text() { return std::string(take(number<uint64_t>())); }
  template <class Enum>
  Enum choice(Enum last) {
    const auto value = number<uint8_t>();
    if (value > static_cast<uint8_t>(last)) malformed();
    return static_cast<Enum>(value);
  }
  void end() const {
    if (!rest_.empty()) malformed();
  }

 private:
  std::string_view take(uint64_t size);
  [[noreturn]] static void malformed();
  std::string_view rest_;
};

// Takes the body of the first whole record off the front of `bytes`; none while it is
// incomplete.
std::optional<std::string> takeRecord(std::string& bytes);

enum class ReplyKind : uint8_t {
  Result = 0,       // the instance's result: outcome, cause, reason, design name and files,
                    // the written piece, the warnings, the elapsed time, whether it came from
                    // the cache and the cache's warning (not the label: the tool has it); then
                    // the capture's size once the instance was done
  Exception = 1,    // an exception left the task; the worker ends: its text
  OutOfMemory = 2,  // std::bad_alloc left the task; the worker ends
};

struct Reply {
  ReplyKind kind = ReplyKind::Result;
  InstanceResult result;
  uint64_t captureEnd = 0;  // where the instance's output ends in the capture
  std::string text;
};

std::string encodeResult(const InstanceResult& result, uint64_t captureEnd);
std::string encodeException(std::string_view text);
// Made without allocating, for a worker whose memory ran out.
std::string_view outOfMemoryReply();

// Takes the first whole reply off the front of `bytes`; none while it is incomplete. Throws
// std::runtime_error for one that is not a reply.
std::optional<Reply> takeReply(std::string& bytes);

}  // namespace morvalen::synth

#endif
