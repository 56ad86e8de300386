// SPDX-License-Identifier: Apache-2.0
// What the tool and a worker say to each other over their socket. The worker is a program of its
// own (workers/worker.hpp), started by exec, so that a request carries what the worker needs of the
// instance: its place in the plan, its text and what reading it found (an instance request); the
// first record the tool sends is the worker's setup. The worker answers each instance request, in
// order, first with a short record as it begins it, then with its result. Numbers are in the host's
// order (both ends are built together) and texts are an eight-byte length and their bytes. Binary
// rather than JSON: the `written` piece may be a whole re-serialised description, megabytes, and
// goes through as it is, with no escaping and no second parse.
//
// The tool's records are an eight-byte length and the body. A worker's reply is framed so that
// bytes that are not one (a flow that wrote on a descriptor not its own, say) are never taken for
// one: a four-byte mark, the body's length, a checksum of the body, then the body.
#ifndef MORVALEN_TOOLS_WORKERS_PROTOCOL_HPP
#define MORVALEN_TOOLS_WORKERS_PROTOCOL_HPP

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "run/plan.hpp"
#include "run/result.hpp"

namespace morvalen::synth {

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

// The fields of one record's body; throws std::runtime_error past its end or on a choice out of
// range.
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

// Takes the body of the first whole record off the front of `bytes`; none while it is incomplete.
std::optional<std::string> takeRecord(std::string& bytes);

// What the worker is, sent first: the folder each call starts in (absolute), and the settings its
// task is made from (the worker program's own, see workers/worker.hpp).
struct WorkerSetup {
  std::string directory;
  std::string task;
};
std::string encodeSetup(const WorkerSetup& setup);
WorkerSetup decodeSetup(std::string_view body);  // throws std::runtime_error

// An instance request: the instance's place in the plan and its text, as a plan of its own in the
// worker (one file holding that instance alone, which reads as it did in the tool's).
std::string encodeInstance(const Plan& plan, size_t instance);
struct InstanceRequest {
  uint64_t instance = 0;
  Plan plan;  // one file, one instance
};
InstanceRequest decodeInstance(std::string_view body);  // throws std::runtime_error

enum class ReplyKind : uint8_t {
  Result = 0,       // the instance's result: outcome, cause, reason, design name and
                    // files, the written piece, the warnings, the elapsed time, whether it came
                    // from the cache and the cache's warning, the call's peak memory (not the
                    // label: the tool has it); then the capture's size once it was done
  Exception = 1,    // an exception left the task; the worker ends: its text
  OutOfMemory = 2,  // std::bad_alloc left the task; the worker ends
  Begun = 3,        // the worker begins the instance: its place
  Ended = 4,        // the worker's serving process ended (its keeper says): exited, and the
                    // status or the signal
};

struct Reply {
  ReplyKind kind = ReplyKind::Result;
  InstanceResult result;    // Result; Begun: its instance
  uint64_t captureEnd = 0;  // where the instance's output ends in the capture
  std::string text;
  bool exited = true;  // Ended
  int value = 0;
};

std::string encodeResult(const InstanceResult& result, uint64_t captureEnd);
std::string encodeBegun(uint64_t instance);
std::string encodeEnded(bool exited, int value);
std::string encodeException(std::string_view text);
// Made without allocating, for a worker whose memory ran out.
std::string_view outOfMemoryReply();
// Any record as a reply, framed (`record` as RecordWriter::done makes it).
std::string framedReply(std::string record);

// Takes the first whole reply off the front of `bytes`; none while it is incomplete. Throws
// std::runtime_error for bytes that are not a reply.
std::optional<Reply> takeReply(std::string& bytes);
// After bytes that are not a reply: drops them, up to where the next reply may begin.
void skipToNextReply(std::string& bytes);
// A reply's body, unframed; throws std::runtime_error for one that is not a reply.
Reply decodeReply(std::string_view body);
// As takeReply, for a reply that is one record of the caller's own: its body.
std::optional<std::string> takeFramed(std::string& bytes);

}  // namespace morvalen::synth

#endif
