// SPDX-License-Identifier: Apache-2.0
#include "history/history.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "system/atomic_file.hpp"
#include "system/descriptor.hpp"
#include "text/text.hpp"

namespace morvalen::synth::history {
namespace {

// A file with many more lines than records is written again, so that it stays small.
constexpr size_t kSlackLines = 256;

// Turns records into JSON lines and back, and keeps a map of them beside a file that several runs
// share. Loading and compaction both go through readLines(), which lays each line over the earlier
// ones with merge(). add() appends under a shared lock, and compact() replaces the file under an
// exclusive one. The lock belongs to the opened file and not to its name, so add() checks that the
// name still leads to it. Messages take their reason from errno, so failure() has to run before
// another call changes it.
std::string failure(std::string_view what, const std::string& path) {
  return std::string(what) + ' ' + printable(path) + ": " + std::strerror(errno);
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// The length is passed along, so a NUL inside the text is written and does not end it.
void writeString(Writer& writer, std::string_view text) {
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
  const auto found = object.FindMember(name);
  return found == object.MemberEnd() ? nullptr : &found->value;
}

std::optional<std::string> stringOf(const rapidjson::Value* value) {
  if (value == nullptr || !value->IsString()) return std::nullopt;
  return std::string(value->GetString(), value->GetStringLength());
}

// A key is read whole or not at all: one part missing or of the wrong type gives none, and
// parseRecordLine() then rejects the whole line. Each entry must be an array of exactly two
// strings, the label and the digest.
std::optional<KeyParts> keyOf(const rapidjson::Value& value) {
  if (!value.IsObject()) return std::nullopt;
  KeyParts key;
  const auto plugin = stringOf(member(value, "plug-in"));
  const auto flow = stringOf(member(value, "flow"));
  const auto salt = stringOf(member(value, "salt"));
  const rapidjson::Value* stored = member(value, "stored");
  const rapidjson::Value* entries = member(value, "entries");
  if (!plugin || !flow || !salt || stored == nullptr || !stored->IsBool() || entries == nullptr ||
      !entries->IsArray())
    return std::nullopt;
  key.plugin = *plugin;
  key.flow = *flow;
  key.salt = *salt;
  key.stored = stored->GetBool();
  for (const rapidjson::Value& entry : entries->GetArray()) {
    if (!entry.IsArray() || entry.Size() != 2) return std::nullopt;
    const auto label = stringOf(&entry[0]);
    const auto digest = stringOf(&entry[1]);
    if (!label || !digest) return std::nullopt;
    key.entries.emplace_back(*label, *digest);
  }
  return key;
}

// The records of `text`, line by line, into `records`; the number of lines, and whether one
// was damaged.
std::pair<size_t, bool> readLines(std::string_view text,
                                  std::map<std::string, Record, std::less<>>& records) {
  size_t lines = 0;
  bool damaged = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A line without its newline was being written, or cut short.
    const auto parsed = end == std::string_view::npos ? std::nullopt : parseRecordLine(line);
    ++lines;
    if (parsed)
      merge(records[parsed->first], parsed->second);
    else
      damaged = true;
    // A last piece without a newline is consumed whole, which ends the loop. For "a\nb" the first
    // pass takes "a" and removes 2 characters; the second finds no newline, counts "b" as a line
    // and marks the text damaged.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return {lines, damaged};
}

// The bytes of the open file `fd`; false with errno set.
bool readWhole(int fd, std::string& bytes) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  bytes.clear();
  return readAll(fd, bytes, static_cast<size_t>(status.st_size));
}

// Gives one line for each name, in the map's order, which is why compact() can set its line count
// to the number of records.
std::string wholeText(const std::map<std::string, Record, std::less<>>& records) {
  std::string text;
  for (const auto& [name, record] : records) (text += recordLine(name, record)) += '\n';
  return text;
}

// A temporary file beside `path` with `text`, synced, to be linked to its name (AtomicFile
// renames, which would replace a plan another run wrote first); its name, or why not.
std::pair<std::string, std::string> temporaryWith(const std::string& path, std::string_view text) {
  // The process id keeps runs that write at the same time from sharing a temporary file.
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file) return {{}, failure("cannot write", temporary)};
  // The text is synced and the file closed before its name is handed back, so the caller links
  // only a file whose writing has succeeded.
  if (!writeAll(file.get(), text) || ::fsync(file.get()) != 0 || !file.close()) {
    // The reason is taken here because unlink() may change errno.
    const std::string why = failure("cannot write", temporary);
    ::unlink(temporary.c_str());
    return {{}, why};
  }
  return {temporary, {}};
}

}  // namespace

// A field that `from` lacks keeps its old value: a line with only a peak leaves the seconds and
// the key of earlier lines. A key is replaced as a whole, never entry by entry.
void merge(Record& into, const Record& from) {
  if (from.seconds) into.seconds = from.seconds;
  if (from.peak) into.peak = from.peak;
  if (from.key) into.key = from.key;
}

std::string recordLine(const std::string& designName, const Record& record) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  writer.StartObject();
  writer.Key("design");
  writeString(writer, designName);
  // A field without a value is left out and not written as null, since parseRecordLine() takes a
  // null for damage.
  if (record.seconds) {
    writer.Key("seconds");
    writer.Double(*record.seconds);
  }
  if (record.peak) {
    writer.Key("peak");
    writer.Uint64(*record.peak);
  }
  if (record.key) {
    writer.Key("key");
    writer.StartObject();
    writer.Key("plug-in");
    writeString(writer, record.key->plugin);
    writer.Key("flow");
    writeString(writer, record.key->flow);
    writer.Key("salt");
    writeString(writer, record.key->salt);
    writer.Key("stored");
    writer.Bool(record.key->stored);
    writer.Key("entries");
    writer.StartArray();
    for (const auto& [label, digest] : record.key->entries) {
      writer.StartArray();
      writeString(writer, label);
      writeString(writer, digest);
      writer.EndArray();
    }
    writer.EndArray();
    writer.EndObject();
  }
  writer.EndObject();
  return {buffer.GetString(), buffer.GetSize()};
}

// A missing field is fine, but one of the wrong type rejects the whole line, so a record is never
// half taken from a damaged line. Negative seconds are rejected, and so is a peak written as 5.0,
// which is not an integer to RapidJSON. Members with other names are ignored.
std::optional<std::pair<std::string, Record>> parseRecordLine(std::string_view line) {
  rapidjson::Document document;
  document.Parse(line.data(), line.size());
  if (document.HasParseError() || !document.IsObject()) return std::nullopt;
  const auto name = stringOf(member(document, "design"));
  if (!name) return std::nullopt;
  Record record;
  if (const rapidjson::Value* seconds = member(document, "seconds")) {
    if (!seconds->IsNumber() || seconds->GetDouble() < 0) return std::nullopt;
    record.seconds = seconds->GetDouble();
  }
  if (const rapidjson::Value* peak = member(document, "peak")) {
    if (!peak->IsUint64()) return std::nullopt;
    record.peak = peak->GetUint64();
  }
  if (const rapidjson::Value* key = member(document, "key")) {
    record.key = keyOf(*key);
    if (!record.key) return std::nullopt;
  }
  return std::make_pair(*name, std::move(record));
}

History::History(std::string path) : path_(std::move(path)) {
  const Descriptor file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!file) {
    // A file that does not exist yet is the ordinary first run and gives no warning.
    if (errno != ENOENT) warning_ = failure("cannot read the history", path_) + "; it is ignored";
    return;
  }
  if (!readWhole(file.get(), text)) {
    warning_ = failure("cannot read the history", path_) + "; it is ignored";
    return;
  }
  std::tie(lines_, damaged_) = readLines(text, records_);
  if (damaged_)
    warning_ = "the history " + printable(path_) +
               " holds damaged lines: they are ignored, and it is written again";
}

const Record* History::find(const std::string& designName) const {
  const auto found = records_.find(designName);
  return found == records_.end() ? nullptr : &found->second;
}

std::optional<std::uint64_t> History::largestPeak() const {
  std::optional<std::uint64_t> largest;
  for (const auto& [name, record] : records_)
    if (record.peak && (!largest || *record.peak > *largest)) largest = record.peak;
  return largest;
}

// The record is merged in memory first, so find() sees it even when the file cannot be written.
// The line appended holds only the new fields, not the merged record; readLines() puts them
// together again.
std::string History::add(const std::string& designName, const Record& record) {
  merge(records_[designName], record);
  if (path_.empty()) return {};
  const std::string line = recordLine(designName, record) + '\n';
  // The file open now: one that a compaction renamed away meanwhile is left for the new one.
  for (;;) {
    Descriptor file(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!file) return failure("cannot write the history", path_);
    struct stat opened {
    }, named{};
    // Appenders share this lock with each other, but wait while compact() holds its exclusive one.
    if (::flock(file.get(), LOCK_SH) != 0 || ::fstat(file.get(), &opened) != 0)
      return failure("cannot write the history", path_);
    // While this run waited for the lock, a compaction may have renamed a new file over the name.
    // A different inode or device shows that, and the loop then opens the name again; a line
    // written to the old file would be lost.
    if (::stat(path_.c_str(), &named) == 0 &&
        (named.st_ino != opened.st_ino || named.st_dev != opened.st_dev))
      continue;
    // One write: the lines of several runs do not interleave.
    const ssize_t written = ::write(file.get(), line.data(), line.size());
    // A partial write counts as a failure too, and the line is then not counted in lines_.
    if (written != static_cast<ssize_t>(line.size()))
      return failure("cannot write the history", path_);
    ++lines_;
    return {};
  }
}

std::string History::compact() {
  // The file may hold twice as many lines as records plus the slack: with 10 records, 276 lines
  // are left alone and 277 are written again. A damaged line is reason enough by itself. The count
  // covers the lines read at the start and those added here, not what other runs appended since.
  if (path_.empty() || (!damaged_ && lines_ <= 2 * records_.size() + kSlackLines)) return {};
  Descriptor file(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  // The exclusive lock waits for the appenders at work on this file and holds off further ones
  // while it is read and replaced.
  if (!file || ::flock(file.get(), LOCK_EX) != 0) return failure("cannot write the history", path_);
  // What is there now, this run's lines and other runs' among them; damaged lines dropped.
  std::string text;
  if (!readWhole(file.get(), text)) return failure("cannot read the history", path_);
  std::map<std::string, Record, std::less<>> now;
  readLines(text, now);
  if (const int error = replaceFile(AT_FDCWD, path_, path_ + ".tmp." + std::to_string(::getpid()),
                                    wholeText(now), true);
      error != 0) {
    // replaceFile() returns its error as a number, while failure() reads errno.
    errno = error;
    return failure("cannot replace the history", path_);
  }
  // From here find() also knows what other runs recorded. The new file has one line for each
  // record and no damaged one, so both counters start afresh.
  records_ = std::move(now);
  lines_ = records_.size();
  damaged_ = false;
  return {};
}

// The text is complete under the temporary name before link() gives it the final one, so a run
// that finds `path` does not see half a plan. Unlike a rename, link() never replaces an existing
// file.
std::string writeIfAbsent(const std::string& path,
                          const std::map<std::string, Record, std::less<>>& records) {
  const auto [temporary, why] = temporaryWith(path, wholeText(records));
  if (!why.empty()) return why;
  // link() fails with EEXIST when another run made it first: then that one is the plan.
  const bool linked = ::link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST;
  // The message is built before unlink() can change errno. The temporary name goes in either case;
  // after a successful link the file lives on under `path`.
  const std::string failed = linked ? std::string() : failure("cannot write", path);
  ::unlink(temporary.c_str());
  return failed;
}

}  // namespace morvalen::synth::history
