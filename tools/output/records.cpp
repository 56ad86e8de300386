// SPDX-License-Identifier: Apache-2.0
#include "output/records.hpp"

#include <filesystem>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace morvalen::synth {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// The length is passed along so that a value holding a null character is written whole.
void text(Writer& writer, const std::string& value) {
  writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// For fields where an empty string means there is nothing to say: a reader gets null and need not
// test for "".
void textOrNull(Writer& writer, const std::string& value) {
  if (value.empty())
    writer.Null();
  else
    text(writer, value);
}

// The path is not made printable as in the message lines: a program needs the real name, and the
// writer does the escaping JSON asks for.
std::string below(const std::string& directory, const std::string& file) {
  return (std::filesystem::path(directory) / file).string();
}

// Without a default case a compiler can warn when an outcome is added and not named here; the
// return at the end serves values outside the enumeration.
const char* outcomeName(Outcome outcome) {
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
  return "failed";
}

}  // namespace

// Builds the record in one pass, so the keys come out in the order of these calls. Each object or
// array started must be ended before the next key of its parent.
std::string instanceRecord(const InstanceResult& result, const std::string& directory,
                           bool checking) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  writer.StartObject();
  writer.Key("file");
  text(writer, result.place.file);
  writer.Key("text");
  // The place counts texts from 0 and the record from 1: the first text, 0, is written as 1. The
  // index below stays counted from 0.
  writer.Uint(result.place.text + 1);
  writer.Key("index");
  if (result.place.index)
    writer.Uint(*result.place.index);
  else
    writer.Null();
  writer.Key("instance_name");
  if (result.place.name)
    text(writer, *result.place.name);
  else
    writer.Null();
  writer.Key(checking ? "verdict" : "outcome");
  writer.String(outcomeName(result.outcome));
  writer.Key("reason");
  textOrNull(writer, result.reason);
  writer.Key("design_name");
  textOrNull(writer, result.designName);
  // In a check's record, or a refused instance's, these keys are absent, not null.
  if (!checking && result.outcome != Outcome::Refused) {
    writer.Key("design_files");
    writer.StartArray();
    for (const std::string& file : result.designFiles) text(writer, below(directory, file));
    writer.EndArray();
    writer.Key("log_file");
    // Tested before the directory is added: below() would turn an empty name into the directory's
    // own path, and the null would be lost.
    textOrNull(writer, result.output.logFile.empty() ? std::string()
                                                     : below(directory, result.output.logFile));
    writer.Key("cached");
    writer.Bool(result.fromCache);
    // With --cache, why the flow was called rather than the cache asked ("first time", ...).
    writer.Key("why_again");
    textOrNull(writer, result.whyAgain);
  }
  // Written even when there are none, as an empty array.
  writer.Key("warnings");
  writer.StartArray();
  for (const Warning& warning : result.warnings) {
    writer.StartObject();
    writer.Key("path");
    text(writer, warning.path);
    writer.Key("code");
    text(writer, warning.code);
    writer.Key("message");
    text(writer, warning.message);
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
  // The writer adds no line breaks and escapes those inside strings, so the newline added here is
  // the only one and marks the record's end.
  std::string record(buffer.GetString(), buffer.GetSize());
  return record += '\n';
}

}  // namespace morvalen::synth
