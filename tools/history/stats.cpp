// SPDX-License-Identifier: Apache-2.0
#include "history/stats.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include <rapidjson/document.h>

#include "history/history.hpp"
#include "system/descriptor.hpp"
#include "system/memory.hpp"
#include "text/text.hpp"

namespace morvalen::synth::history {
namespace {

// A --log line of an instance: its design's flow call, unless it came from the cache.
std::optional<std::pair<std::string, Record>> logRecord(std::string_view line) {
  rapidjson::Document document;
  document.Parse(line.data(), line.size());
  if (document.HasParseError() || !document.IsObject()) return std::nullopt;
  const auto design = document.FindMember("design");
  const auto seconds = document.FindMember("seconds");
  const auto peak = document.FindMember("peak_memory");
  const auto cached = document.FindMember("from_cache");
  // The cache flag must be present and false: a result from the cache says nothing about a flow
  // call's time.
  if (design == document.MemberEnd() || !design->value.IsString() ||
      seconds == document.MemberEnd() || !seconds->value.IsNumber() ||
      cached == document.MemberEnd() || !cached->value.IsBool() || cached->value.GetBool())
    return std::nullopt;
  Record record;
  record.seconds = seconds->value.GetDouble();
  // Peak memory is optional; without it the record still counts for the slowest table.
  if (peak != document.MemberEnd() && peak->value.IsUint64()) record.peak = peak->value.GetUint64();
  // Copied out with its explicit length, because the document that owns the text ends with this
  // function.
  return std::make_pair(std::string(design->value.GetString(), design->value.GetStringLength()),
                        record);
}

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

}  // namespace

// Folds the lines into one record per design, then prints two tables from the same list.
std::string statsText(std::string_view lines, size_t shown) {
  std::map<std::string, Record, std::less<>> records;
  bool any = false;
  for (size_t at = 0; at < lines.size();) {
    // A last line without a newline ends at the text's size: for "a\nb" the second search finds
    // nothing and the line ends at 3.
    const size_t end = std::min(lines.find('\n', at), lines.size());
    const std::string_view line = lines.substr(at, end - at);
    at = end + 1;
    // A run line has no block to show, but proves that the text is a log.
    if (line.find("\"run\"") != std::string_view::npos && line.starts_with("{\"run\":")) {
      any = true;
      continue;
    }
    // The cache flag's key tells a log line from a history line, and so picks the parser.
    auto record = line.find("\"from_cache\"") != std::string_view::npos ? logRecord(line)
                                                                        : parseRecordLine(line);
    if (!record) {
      // A log line that gives no record still counts as recognised, so a log with only cached
      // results yields two empty tables instead of an error.
      any = any || line.find("\"from_cache\"") != std::string_view::npos;
      continue;
    }
    any = true;
    // Lines of one design are merged in file order into a record that starts empty.
    merge(records[record->first], record->second);
  }
  if (!any) throw std::runtime_error("it holds no line of a history or of a --log");

  // The map hands the designs over sorted by name, and the stable sort below keeps that order
  // among equal values.
  std::vector<std::pair<std::string, Record>> list(records.begin(), records.end());
  const auto column = [](std::vector<std::string>& cells) {
    size_t width = 0;
    for (const std::string& cell : cells) width = std::max(width, cell.size());
    // Right-aligns to the widest cell: beside "12.000 s", "9.500 s" gets one leading space.
    for (std::string& cell : cells) cell.insert(0, width - cell.size(), ' ');
  };
  // The filter has to run first, since the comparison and the cell text dereference the optional
  // value it checks for.
  const auto table = [&](const std::string& title, auto has, auto less, auto cell) {
    std::vector<std::pair<std::string, Record>> kept;
    std::copy_if(list.begin(), list.end(), std::back_inserter(kept), has);
    std::stable_sort(kept.begin(), kept.end(), less);
    if (kept.size() > shown) kept.resize(shown);
    // Gives the rows shown and the designs that have the value: with 25 timed designs and a limit
    // of 10, "(10 of 25)".
    std::string text = title + " (" + std::to_string(kept.size()) + " of " +
                       std::to_string(std::count_if(list.begin(), list.end(), has)) + "):\n";
    std::vector<std::string> cells;
    for (const auto& [name, record] : kept) cells.push_back(cell(record));
    column(cells);
    for (size_t i = 0; i < kept.size(); ++i)
      (((text += "  ") += cells[i]) += "  ") += printable(kept[i].first) += '\n';
    return text;
  };
  return table(
             "slowest blocks, by their last flow time",
             [](const auto& item) { return item.second.seconds.has_value(); },
             [](const auto& a, const auto& b) { return *a.second.seconds > *b.second.seconds; },
             [](const Record& record) { return secondsText(*record.seconds); }) +
         table(
             "largest blocks, by their last peak memory",
             [](const auto& item) { return item.second.peak.has_value(); },
             [](const auto& a, const auto& b) { return *a.second.peak > *b.second.peak; },
             [](const Record& record) { return memoryText(*record.peak); });
}

std::string statsOfFile(const std::string& path) {
  const auto fail = [&path](const std::string& why) {
    return std::runtime_error("cannot read " + printable(path) + ": " + why);
  };
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  std::string lines;
  // The tests stop at the first failure, so a failed open is not followed by calls that could
  // replace its errno.
  if (!file || ::fstat(file.get(), &status) != 0 ||
      !readAll(file.get(), lines, static_cast<size_t>(status.st_size)))
    throw fail(std::strerror(errno));
  try {
    return statsText(lines);
  } catch (const std::runtime_error& error) {
    // Adds the path to the message from statsText, which is worded to follow the colon.
    throw fail(error.what());
  }
}

}  // namespace morvalen::synth::history
