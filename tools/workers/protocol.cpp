// SPDX-License-Identifier: Apache-2.0
#include "workers/protocol.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace morvalen::synth {
namespace {

Reply decode(std::string_view body) {
  RecordReader in(body);
  Reply reply;
  reply.kind = in.choice(ReplyKind::OutOfMemory);
  if (reply.kind == ReplyKind::Exception) reply.text = in.text();
  if (reply.kind == ReplyKind::Result) {
    InstanceResult& result = reply.result;
    result.instance = in.number<uint64_t>();
    result.outcome = in.choice(Outcome::Unreadable);
    result.cause = in.choice(Cause::TimedOut);
    result.reason = in.text();
    result.designName = in.text();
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
    reply.captureEnd = in.number<uint64_t>();
  }
  in.end();
  return reply;
}

constexpr auto kOutOfMemoryReply = [] {
  const auto length = std::bit_cast<std::array<char, sizeof(uint64_t)>>(uint64_t{1});
  std::array<char, sizeof(uint64_t) + 1> reply{};
  for (size_t i = 0; i < length.size(); ++i) reply[i] = length[i];
  reply.back() = static_cast<char>(ReplyKind::OutOfMemory);
  return reply;
}();

}  // namespace

std::string RecordWriter::done() {
  const uint64_t length = bytes_.size() - sizeof(uint64_t);
  std::memcpy(bytes_.data(), &length, sizeof length);
  return std::move(bytes_);
}

std::string_view RecordReader::take(uint64_t size) {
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
  if (bytes.size() - sizeof length < length) return std::nullopt;
  std::string body = bytes.substr(sizeof length, length);
  bytes.erase(0, sizeof length + length);
  return body;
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
  out.number(captureEnd);
  return out.done();
}

std::string encodeException(std::string_view text) {
  RecordWriter out;
  out.number(uint8_t(ReplyKind::Exception));
  out.text(text);
  return out.done();
}

std::string_view outOfMemoryReply() {
  return std::string_view(kOutOfMemoryReply.data(), kOutOfMemoryReply.size());
}

std::optional<Reply> takeReply(std::string& bytes) {
  uint64_t length = 0;
  if (bytes.size() < sizeof length) return std::nullopt;
  std::memcpy(&length, bytes.data(), sizeof length);
  if (bytes.size() - sizeof length < length) return std::nullopt;
  // Decoded where it lies: a large piece is copied once, into the result.
  Reply reply = decode(std::string_view(bytes).substr(sizeof length, length));
  bytes.erase(0, sizeof length + length);
  return reply;
}

}  // namespace morvalen::synth
