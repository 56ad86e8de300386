// SPDX-License-Identifier: Apache-2.0
#include "history/job_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "text/text.hpp"

namespace morvalen::synth::history {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Writes a run's log as lines of JSON. run() and instance() each build one complete object and
// pass it to line(), which adds the newline and appends it in a single write. Text goes through
// the JSON writer, which escapes a newline inside a reason, so one object stays on one line.
// Failing to open the file throws, while failing to write is only returned as a message.
void text(Writer& writer, std::string_view value) {
  writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

}  // namespace

std::string_view outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Synthesised:
      return "synthesised";
    case Outcome::Failed:
      return "failed";
    case Outcome::Refused:
      return "refused";
    case Outcome::Readable:
      return "readable";
    case Outcome::Unreadable:
      return "unreadable";
  }
  // A value that no case lists is logged as a failure.
  return "failed";
}

std::string_view causeName(Cause cause) {
  switch (cause) {
    case Cause::None:
      return "";
    case Cause::Input:
      return "input";
    case Cause::Description:
      return "description";
    case Cause::Flow:
      return "flow";
    case Cause::EntryPoint:
      return "entry-point";
    case Cause::PluginDisagrees:
      return "plugin-disagrees";
    case Cause::WorkerEnded:
      return "worker-ended";
    case Cause::TimedOut:
      return "timed-out";
  }
  // A value that no case lists reads like Cause::None.
  return "";
}

std::string jsonString(std::string_view value) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  text(writer, value);
  return {buffer.GetString(), buffer.GetSize()};
}

std::string isoTime(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // Only the part below a second is kept: 1500 ms since the epoch gives 1 second and 500 here,
  // printed as ".500Z".
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
  std::tm utc{};
  // The stamp stays empty when gmtime_r() cannot convert the time.
  char stamp[48] = "";
  if (::gmtime_r(&seconds, &utc) != nullptr) {
    // strftime() returns the length without the closing NUL, so the milliseconds are written over
    // that NUL, directly after the seconds.
    const size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(stamp + length, sizeof stamp - length, ".%03dZ", static_cast<int>(milliseconds));
  }
  return stamp;
}

JobLog::JobLog(const std::string& path) : path_(path) {
  // O_NOCTTY keeps a terminal named as the log from becoming the controlling terminal of the
  // process.
  file_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666));
  if (!file_)
    throw std::runtime_error("cannot write the log " + printable(path) + ": " +
                             std::strerror(errno));
}

std::string JobLog::line(const std::string& text) {
  const std::string whole = text + '\n';
  // One write: the lines of several runs do not interleave.
  const ssize_t written = ::write(file_.get(), whole.data(), whole.size());
  if (written == static_cast<ssize_t>(whole.size())) return {};
  // errno says why only when write() returned -1; a short write does not set it and is named in
  // words.
  return "cannot write the log " + printable(path_) + ": " +
         (written < 0 ? std::strerror(errno) : "a short write");
}

// Names are quoted here, but values go in as they stand, so the caller must pass valid JSON: the
// pair jobs and 4 gives {"run":{"jobs":4}}, and a text value has to come through jsonString(). No
// settings give an empty object.
std::string JobLog::run(const Settings& settings) {
  std::string object = "{\"run\":{";
  for (size_t i = 0; i < settings.size(); ++i)
    (((object += i == 0 ? "" : ",") += jsonString(settings[i].first)) += ':') += settings[i].second;
  return line(object + "}}");
}

std::string JobLog::instance(const InstanceResult& result, std::string_view instanceName,
                             std::string_view designName, const JobTimes& times,
                             const std::optional<std::string>& key) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  writer.StartObject();
  writer.Key("instance");
  text(writer, instanceName);
  writer.Key("label");
  text(writer, result.label);
  writer.Key("design");
  text(writer, designName);
  writer.Key("start");
  text(writer, isoTime(times.start));
  writer.Key("end");
  text(writer, isoTime(times.end));
  writer.Key("seconds");
  // Taken from the measured elapsed time and not worked out from the two time stamps above.
  writer.Double(std::chrono::duration<double>(result.elapsed).count());
  // An unknown peak is written as null, as is a missing key below, so that each instance's line
  // has the same members.
  writer.Key("peak_memory");
  if (result.peakMemory)
    writer.Uint64(*result.peakMemory);
  else
    writer.Null();
  writer.Key("worker");
  writer.Uint(result.worker);
  writer.Key("outcome");
  text(writer, outcomeName(result.outcome));
  writer.Key("cause");
  text(writer, causeName(result.cause));
  writer.Key("reason");
  text(writer, result.reason);
  writer.Key("from_cache");
  writer.Bool(result.fromCache);
  writer.Key("key");
  if (key)
    text(writer, *key);
  else
    writer.Null();
  writer.EndObject();
  return line({buffer.GetString(), buffer.GetSize()});
}

}  // namespace morvalen::synth::history
