// SPDX-License-Identifier: Apache-2.0
#include "workers/protocol.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace morvalen::synth {
namespace {

// "MVRP" in the host's order: the first bytes of every reply.
constexpr uint32_t kReplyMark = 0x5052564d;
// 4 + 8 + 8 = 20 bytes: mark, body length, checksum. Summed from the fields, as a struct of the
// three would usually be padded to 24.
constexpr size_t kFrameHeader = sizeof(uint32_t) + 2 * sizeof(uint64_t);

// FNV-1a: a check that the bytes are the worker's reply, not a guard against forgery.
constexpr uint64_t checksum(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325;
  // The cast matters where char is signed: a byte such as 0xff would otherwise be sign-extended
  // and flip the upper bits of the hash too. The multiplication wraps modulo 2^64, as unsigned
  // arithmetic does.
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
  return hash;
}

}  // namespace

// Reads the fields in the order the encode functions write them, so a change on one side needs the
// same change on the other. An OutOfMemory reply has no field after its kind.
Reply decodeReply(std::string_view body) {
  RecordReader in(body);
  Reply reply;
  // The bound is the last enumerator: a kind byte of 5 throws. A kind added after Ended has to
  // become the bound here.
  reply.kind = in.choice(ReplyKind::Ended);
  if (reply.kind == ReplyKind::Ended) {
    reply.exited = in.number<uint8_t>() != 0;
    reply.value = in.number<int32_t>();
  }
  if (reply.kind == ReplyKind::Exception) reply.text = in.text();
  if (reply.kind == ReplyKind::Begun) reply.result.instance = in.number<uint64_t>();
  if (reply.kind == ReplyKind::Result) {
    InstanceResult& result = reply.result;
    result.instance = in.number<uint64_t>();
    result.outcome = in.choice(Outcome::Unreadable);
    result.cause = in.choice(Cause::TimedOut);
    result.reason = in.text();
    result.designName = in.text();
    // A count larger than the fields that follow ends in an exception, as text() throws once the
    // body is used up.
    for (auto files = in.number<uint32_t>(); files > 0; --files)
      result.designFiles.push_back(in.text());
    result.written = in.text();
    for (auto warnings = in.number<uint32_t>(); warnings > 0; --warnings) {
      Warning& warning = result.warnings.emplace_back();
      warning.path = in.text();
      warning.code = in.text();
      warning.message = in.text();
    }
    result.elapsed = std::chrono::nanoseconds(in.number<int64_t>());
    result.fromCache = in.number<uint8_t>() != 0;
    result.inCache = in.number<uint8_t>() != 0;
    result.cacheWarning = in.text();
    // The call's peak memory, 0 when unknown.
    if (const auto peak = in.number<uint64_t>(); peak != 0) result.peakMemory = peak;
    reply.captureEnd = in.number<uint64_t>();
  }
  // Bytes left over mean that writer and reader disagree on the fields, so the reply is refused
  // rather than half understood.
  in.end();
  return reply;
}

namespace {

// The out-of-memory reply, framed, made at compile time.
constexpr auto kOutOfMemoryReply = [] {
  // The body is the kind byte alone, which makes the whole reply 20 + 1 = 21 bytes.
  const char body = static_cast<char>(ReplyKind::OutOfMemory);
  std::array<char, kFrameHeader + 1> reply{};
  const auto put = [&reply](size_t at, auto value) {
    // bit_cast, since neither memcpy nor reinterpret_cast may be used in a constant expression.
    // The type of `value` sets how many bytes are written, hence the explicit uint64_t{1} for the
    // length.
    const auto bytes = std::bit_cast<std::array<char, sizeof value>>(value);
    for (size_t i = 0; i < bytes.size(); ++i) reply[at + i] = bytes[i];
  };
  put(0, kReplyMark);
  put(sizeof(uint32_t), uint64_t{1});
  put(sizeof(uint32_t) + sizeof(uint64_t), checksum(std::string_view(&body, 1)));
  reply.back() = body;
  return reply;
}();

}  // namespace

// Fills in the length the constructor left room for, not counting its own eight bytes: a record of
// one uint8_t is 9 bytes long and says 1. The buffer is moved out, so this is the writer's last
// call.
std::string RecordWriter::done() {
  const uint64_t length = bytes_.size() - sizeof(uint64_t);
  std::memcpy(bytes_.data(), &length, sizeof length);
  return std::move(bytes_);
}

std::string_view RecordReader::take(uint64_t size) {
  // Compared before anything is cut, so that a length read from a damaged body throws instead of
  // yielding a shorter field. The view returned points into the caller's body, which has to
  // outlive it.
  if (size > rest_.size()) malformed();
  const std::string_view taken = rest_.substr(0, size);
  rest_.remove_prefix(size);
  return taken;
}

void RecordReader::malformed() { throw std::runtime_error("a worker's record is malformed"); }

std::optional<std::string> takeRecord(std::string& bytes) {
  uint64_t length = 0;
  if (bytes.size() < sizeof length) return std::nullopt;
  std::memcpy(&length, bytes.data(), sizeof length);
  // Subtracted rather than added: `sizeof length + length` could wrap for a huge length, while the
  // check above keeps this side from going below zero. With 12 bytes here and a length of 5, 4 <
  // 5, so the record is still incomplete and `bytes` stays as it is.
  if (bytes.size() - sizeof length < length) return std::nullopt;
  std::string body = bytes.substr(sizeof length, length);
  bytes.erase(0, sizeof length + length);
  return body;
}

std::string encodeSetup(const WorkerSetup& setup) {
  RecordWriter out;
  out.text(setup.directory);
  out.text(setup.task);
  return out.done();
}

WorkerSetup decodeSetup(std::string_view body) {
  RecordReader in(body);
  WorkerSetup setup;
  setup.directory = in.text();
  setup.task = in.text();
  in.end();
  return setup;
}

std::string encodeInstance(const Plan& plan, size_t instance) {
  const PlannedInstance& planned = plan.instances[instance];
  const ScannedFile& file = plan.fileOf(planned);
  const InstanceText& text = plan.textOf(planned);
  RecordWriter out;
  out.number(uint64_t{instance});
  out.text(file.label);
  out.text(file.textOf(text));
  // Offsets are sent relative to the instance's first byte, because the worker's file holds this
  // text alone: begin 1000 and insertAt 1040 give 40.
  out.number(uint64_t{text.insertAt - text.begin});
  out.number(
      uint8_t(text.isObject | text.inArray << 1 | text.hasName << 2 | text.hasClassName << 3));
  // These three go out in the width of their own types, and decodeInstance reads four bytes for
  // each: a wider field would shift all that follows it.
  out.number(text.text);
  out.number(text.position);
  out.number(text.members);
  // An absent name is still written, as an empty text, so that the fields keep their places.
  out.text(text.hasName ? file.nameOf(text) : std::string_view());
  out.text(text.hasClassName ? file.classNameOf(text) : std::string_view());
  out.number(uint64_t{text.poolBytes});
  out.number(uint64_t{text.stackBytes});
  // A 1 precedes each number that lies within this instance and a 0 ends the list, so they need
  // not be counted first.
  for (const LongNumber& number : file.longNumbers)
    if (number.at >= text.begin && number.at < text.end) {
      out.number(uint8_t{1});
      out.number(uint64_t{number.at - text.begin});
      out.text(number.text);
    }
  out.number(uint8_t{0});
  return out.done();
}

InstanceRequest decodeInstance(std::string_view body) {
  RecordReader in(body);
  InstanceRequest request;
  request.instance = in.number<uint64_t>();
  ScannedFile& file = request.plan.files.emplace_back();
  InstanceText& text = file.instances.emplace_back();
  file.label = in.text();
  file.bytes = in.text();
  text.end = file.bytes.size();
  text.insertAt = in.number<uint64_t>();
  const auto flags = in.number<uint8_t>();
  text.isObject = (flags & 1) != 0;
  text.inArray = (flags & 2) != 0;
  text.hasName = (flags & 4) != 0;
  text.hasClassName = (flags & 8) != 0;
  text.text = in.number<uint32_t>();
  text.position = in.number<uint32_t>();
  text.members = in.number<uint32_t>();
  // Both names share one buffer, back to back: "adder" and "Add" become "adderAdd", with
  // nameLength 5, classNameAt 5 and classNameLength 3.
  file.names = in.text();
  text.nameLength = file.names.size();
  file.names += in.text();
  text.classNameAt = text.nameLength;
  text.classNameLength = file.names.size() - text.nameLength;
  text.poolBytes = in.number<uint64_t>();
  text.stackBytes = in.number<uint64_t>();
  while (in.number<uint8_t>() != 0) {
    LongNumber& number = file.longNumbers.emplace_back();
    number.at = in.number<uint64_t>();
    number.text = in.text();
  }
  in.end();
  // Equal to the end is allowed: an insertion point may lie just after the last byte.
  if (text.insertAt > text.end) throw std::runtime_error("a worker's record is malformed");
  request.plan.instances.push_back(PlannedInstance{});
  return request;
}

std::string encodeResult(const InstanceResult& result, uint64_t captureEnd) {
  RecordWriter out;
  out.number(uint8_t(ReplyKind::Result));
  out.number(uint64_t{result.instance});
  out.number(uint8_t(result.outcome));
  out.number(uint8_t(result.cause));
  out.text(result.reason);
  out.text(result.designName);
  out.number(static_cast<uint32_t>(result.designFiles.size()));
  for (const std::string& file : result.designFiles) out.text(file);
  out.text(result.written);
  out.number(static_cast<uint32_t>(result.warnings.size()));
  for (const Warning& warning : result.warnings) {
    out.text(warning.path);
    out.text(warning.code);
    out.text(warning.message);
  }
  out.number(int64_t{result.elapsed.count()});
  out.number(uint8_t{result.fromCache});
  out.number(uint8_t{result.inCache});
  out.text(result.cacheWarning);
  // An unknown peak travels as 0, which decodeReply turns back into an empty optional.
  out.number(uint64_t{result.peakMemory.value_or(0)});
  out.number(captureEnd);
  return framedReply(out.done());
}

std::string encodeBegun(uint64_t instance) {
  RecordWriter out;
  out.number(uint8_t(ReplyKind::Begun));
  out.number(instance);
  return framedReply(out.done());
}

std::string encodeEnded(bool exited, int value) {
  RecordWriter out;
  out.number(uint8_t(ReplyKind::Ended));
  out.number(uint8_t{exited});
  out.number(int32_t{value});
  return framedReply(out.done());
}

std::string encodeException(std::string_view text) {
  RecordWriter out;
  out.number(uint8_t(ReplyKind::Exception));
  out.text(text);
  return framedReply(out.done());
}

std::string_view outOfMemoryReply() {
  return std::string_view(kOutOfMemoryReply.data(), kOutOfMemoryReply.size());
}

// Swaps the record's eight-byte length for the 20-byte header, which carries that same length: a
// 9-byte record becomes a 21-byte reply.
std::string framedReply(std::string record) {
  const std::string_view body = std::string_view(record).substr(sizeof(uint64_t));
  // Has to come before the replace below, which moves the bytes `body` looks at.
  const uint64_t sum = checksum(body);
  std::string header(sizeof kReplyMark, '\0');
  std::memcpy(header.data(), &kReplyMark, sizeof kReplyMark);
  header.append(record, 0, sizeof(uint64_t));
  header.append(reinterpret_cast<const char*>(&sum), sizeof sum);
  record.replace(0, sizeof(uint64_t), header);
  return record;
}

namespace {

// The length of the whole first reply in `bytes` (checked), none while it is incomplete.
std::optional<size_t> firstReply(const std::string& bytes) {
  const auto notAReply = [] { return std::runtime_error("what the worker sent is not a reply"); };
  // Checked as soon as a byte came: a stray write is found before anything is waited for.
  if (std::memcmp(bytes.data(), &kReplyMark, std::min(sizeof kReplyMark, bytes.size())) != 0)
    throw notAReply();
  // What came so far matches the mark, but the length and checksum cannot be read yet.
  if (bytes.size() < kFrameHeader) return std::nullopt;
  uint64_t length = 0, sum = 0;
  std::memcpy(&length, bytes.data() + sizeof kReplyMark, sizeof length);
  std::memcpy(&sum, bytes.data() + sizeof kReplyMark + sizeof length, sizeof sum);
  if (bytes.size() - kFrameHeader < length) return std::nullopt;
  // The checksum can be compared only once the whole body is here.
  if (checksum(std::string_view(bytes).substr(kFrameHeader, length)) != sum) throw notAReply();
  return kFrameHeader + length;
}

}  // namespace

void skipToNextReply(std::string& bytes) {
  const std::string_view mark(reinterpret_cast<const char*>(&kReplyMark), sizeof kReplyMark);
  // Starts at 1, not 0: the mark at the front may belong to the bytes just refused, and finding it
  // again would make no progress.
  for (size_t at = bytes.find(mark, 1); at != std::string::npos; at = bytes.find(mark, at + 1)) {
    try {
      const std::string rest = bytes.substr(at);
      // Called for whether it throws; the length is not needed. A candidate that is still
      // incomplete is kept, and later bytes decide.
      firstReply(rest);  // whole and checked, or not yet whole
      bytes.erase(0, at);
      return;
    } catch (const std::runtime_error&) {
    }
  }
  // Keep what may be the first bytes of a mark.
  bytes.erase(0, bytes.size() > sizeof kReplyMark - 1 ? bytes.size() - (sizeof kReplyMark - 1) : 0);
  while (!bytes.empty() && mark.substr(0, bytes.size()) != bytes) bytes.erase(0, 1);
}

std::optional<std::string> takeFramed(std::string& bytes) {
  const std::optional<size_t> size = firstReply(bytes);
  if (!size) return std::nullopt;
  // Copied out before the erase, which takes header and body off together and leaves the start of
  // the next reply in front.
  std::string body = bytes.substr(kFrameHeader, *size - kFrameHeader);
  bytes.erase(0, *size);
  return body;
}

std::optional<Reply> takeReply(std::string& bytes) {
  const std::optional<size_t> size = firstReply(bytes);
  if (!size) return std::nullopt;
  // Decoded where it lies: a large piece is copied once, into the result.
  Reply reply = decodeReply(std::string_view(bytes).substr(kFrameHeader, *size - kFrameHeader));
  // Erased after decoding, which reads from `bytes` itself. When decodeReply throws, the refused
  // reply is still at the front, for skipToNextReply to drop.
  bytes.erase(0, *size);
  return reply;
}

}  // namespace morvalen::synth
