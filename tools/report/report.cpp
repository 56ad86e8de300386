// SPDX-License-Identifier: Apache-2.0
#include "report/report.hpp"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <span>
#include <stdexcept>
#include <system_error>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/catalogue.hpp"
#include "explain/reading.hpp"
#include "input/numbers.hpp"
#include "report_page.hpp"
#include "text/json_memory.hpp"
#include "text/text.hpp"

namespace morvalen::synth {
namespace {

namespace fs = std::filesystem;
using Writer = rapidjson::Writer<JsonBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator>;

// The outcomes the summary counts, by the run's mode.
constexpr Outcome kSynthesisOutcomes[] = {Outcome::Synthesised, Outcome::Refused, Outcome::Failed};
// runJson takes this list when facts_.mode is exactly "check" and the synthesis list for any other
// mode. A row whose word is not in the chosen list still adds to the total of instances, but to
// none of the outcome counts.
constexpr Outcome kCheckOutcomes[] = {Outcome::Readable, Outcome::Unreadable};

// The page's word for a result: a description the plug-in's reader refused is "refused" there,
// though its line says "failed", as every instance the entry point does not synthesise.
std::string_view outcomeWord(Outcome outcome, Cause cause) {
  switch (outcome) {
    case Outcome::Synthesised: return "synthesised";
    case Outcome::Refused: return "refused";
    case Outcome::Readable: return "readable";
    case Outcome::Unreadable: return "unreadable";
    case Outcome::Failed: break;
  }
  // Failed alone breaks out of the switch to get here, because its word depends on the cause as
  // well.
  return cause == Cause::Description ? "refused" : "failed";
}

// A relative path as a URL path: every byte but the unreserved ones and "/" percent-encoded, and
// "./" before a first segment that would read as a scheme.
std::string hrefOf(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string href;
  const size_t slash = path.find('/');
  // Without a slash, find gives npos and substr takes the whole path as the first segment.
  // "a:b/c.json" becomes "./a%3Ab/c.json"; an absolute path has an empty first segment and gets no
  // prefix.
  if (path.substr(0, slash).find(':') != std::string::npos) href = "./";
  for (const char c : path) {
    // std::isalnum is defined only for values an unsigned char can hold, and a plain char may be
    // negative for bytes from 0x80 up. The same unsigned value gives the two hex digits: a space,
    // 0x20, becomes "%20".
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      href += c;
    } else {
      ((href += '%') += kHex[byte >> 4]) += kHex[byte & 15];
    }
  }
  return href;
}

void text(Writer& writer, std::string_view value) {
  // The length is passed along because a string_view need not end in a zero byte.
  writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// A JSON text the tool made itself, written in place as a value.
void json(Writer& writer, const std::string& value) {
  // The reader drives the writer as its event handler, so the text is written again token by token
  // and the writer keeps its own count of commas and nesting.
  rapidjson::Reader reader;
  rapidjson::StringStream stream(value.c_str());
  reader.Parse(stream, writer);
}

// Inside an object the writer takes values in turn as name and value and adds the colon and comma
// itself, so a name written with text() must be followed by exactly one value.
void member(Writer& writer, std::string_view name, std::string_view value) {
  text(writer, name);
  text(writer, value);
}

// An empty value drops the name too, so the page's JSON has no member at all rather than an empty
// string.
void memberUnlessEmpty(Writer& writer, std::string_view name, std::string_view value) {
  if (!value.empty()) member(writer, name, value);
}

}  // namespace

// facts_ is declared before workFolder_ and so is initialised first; workFolder_ must read the
// directory from it, as the parameter has been moved from by then. From /w, a page "out/run.html"
// gives the page folder /w/out, and an empty directory gives the current folder.
ReportPage::ReportPage(RunFacts facts, const std::string& pagePath)
    : facts_(std::move(facts)),
      pageFolder_(fs::absolute(pagePath).parent_path()),
      workFolder_(fs::absolute(facts_.directory.empty() ? "." : facts_.directory)) {
  // The facts are made once for each class in the catalogue, whether or not a row will use it;
  // runJson only copies them.
  for (const CatalogueEntry& entry : catalogue())
    blocks_.push_back({std::string(entry.className), blockFactsJson(entry)});
}

void ReportPage::record(const InstanceResult& result, const ScannedFile& file,
                        const InstanceText& instance) {
  // Rows stay in the order of the calls. readingElements and page refer to them by index, so that
  // order must not change between the two.
  Row& row = rows_.emplace_back();
  row.outcome = result.outcome;
  row.cause = result.cause;
  row.label = result.label;
  row.reason = result.reason;
  row.warnings = result.warnings;
  row.seconds = std::chrono::duration<double>(result.elapsed).count();
  // Only these two causes set `ended`; for the others it stays empty and runJson leaves the member
  // out.
  if (result.cause == Cause::WorkerEnded) row.ended = "the worker ended";
  if (result.cause == Cause::TimedOut) row.ended = "timed out";
  row.output = result.output;
  // Without this test an empty log file name would become a link to the working folder itself.
  if (!row.output.logFile.empty()) row.logFileLink = linkOf(row.output.logFile);
  row.cached = result.fromCache;
  if (instance.hasClassName) row.className = file.classNameOf(instance);
  // A class that findBlock does not know, or a missing one, leaves the reading empty, and page()
  // then writes null in the row's place.
  if (const CatalogueEntry* block = findBlock(row.className)) {
    DescriptionDocument description;
    std::string copy;
    parseInstance(sourceOf(file, instance), copy, description, nullptr);
    row.reading = readingJson(description, *block);
  }
  // The design name and files belong to successful outcomes only, so other rows keep those fields
  // empty.
  if (result.outcome != Outcome::Synthesised && result.outcome != Outcome::Readable) return;
  row.designName = printable(result.designName);
  if (result.designFiles.empty()) return;
  const fs::path designFile = result.designFiles.front();
  // The shown path is joined to the directory as given, while the link starts from the absolute
  // working folder: with directory "out", "fifo.json" is shown as "out/fifo.json".
  row.designFile = printable((fs::path(facts_.directory) / designFile).string());
  row.designFileLink = linkOf(designFile);
}

std::string ReportPage::linkOf(const fs::path& file) const {
  std::error_code error;
  const fs::path absolute = workFolder_ / file;
  // With an error_code, relative reports failure by an empty path instead of throwing; that case,
  // and a file with no relative path, fall back to the absolute one. From page folder /w/out,
  // /w/run/fifo.json becomes "../run/fifo.json" when no symbolic links are involved.
  const fs::path relative = fs::relative(absolute, pageFolder_, error);
  return hrefOf((error || relative.empty() ? absolute : relative).generic_string());
}

std::vector<size_t> ReportPage::readingElements() const {
  std::vector<size_t> firsts;
  // Starting at the limit makes the first row open an element without a special case.
  size_t size = kReadingsPerElement;
  for (size_t i = 0; i < rows_.size(); ++i) {
    // The size is tested before the row is added, so a row is never split and an element may pass
    // the limit by its last row. Readings of 200, 100 and 10 KiB give the firsts 0 and 2: row 1
    // joins at 200 KiB, and row 2 finds 300 KiB and opens the next.
    if (size >= kReadingsPerElement) {
      firsts.push_back(i);
      size = 0;
    }
    size += rows_[i].reading.size() + 1;
  }
  return firsts;
}

std::string ReportPage::runJson(const std::vector<size_t>& readingElements) const {
  JsonBuffer buffer;
  Writer writer(buffer);
  writer.StartObject();
  member(writer, "tool", "morvalen-synth");
  member(writer, "mode", facts_.mode);
  member(writer, "version", facts_.version);
  member(writer, "time", facts_.time);
  member(writer, "plugin", printable(facts_.plugin));
  if (facts_.flow) member(writer, "flow", printable(*facts_.flow));
  memberUnlessEmpty(writer, "directory", printable(facts_.directory));

  text(writer, "counts");
  writer.StartObject();
  text(writer, "instances");
  writer.Uint64(rows_.size());
  const bool check = facts_.mode == "check";
  const std::span<const Outcome> counted =
      check ? std::span<const Outcome>(kCheckOutcomes) : std::span<const Outcome>(kSynthesisOutcomes);
  for (const Outcome outcome : counted) {
    // Rows are matched by word, not by outcome, so the counts agree with the "outcome" each row
    // shows: a Failed row with Cause::Description adds to "refused", not to "failed".
    const std::string_view word = outcomeWord(outcome, Cause::None);
    text(writer, word);
    size_t count = 0;
    for (const Row& row : rows_)
      if (outcomeWord(row.outcome, row.cause) == word) ++count;
    writer.Uint64(count);
  }
  writer.EndObject();

  // Rows with 0, 2 and 3 warnings give 2 instances and 5 warnings.
  size_t warned = 0;
  size_t warnings = 0;
  for (const Row& row : rows_) {
    if (!row.warnings.empty()) ++warned;
    warnings += row.warnings.size();
  }
  text(writer, "warnings");
  writer.StartObject();
  text(writer, "instances");
  writer.Uint64(warned);
  text(writer, "warnings");
  writer.Uint64(warnings);
  writer.EndObject();

  text(writer, "blocks");
  writer.StartObject();
  for (const BlockFacts& block : blocks_) {
    text(writer, block.className);
    json(writer, block.json);
  }
  writer.EndObject();

  text(writer, "instances");
  writer.StartArray();
  for (const Row& row : rows_) {
    writer.StartObject();
    member(writer, "label", row.label);
    memberUnlessEmpty(writer, "class_name", row.className);
    if (const CatalogueEntry* block = findBlock(row.className)) member(writer, "family", block->family);
    member(writer, "outcome", outcomeWord(row.outcome, row.cause));
    memberUnlessEmpty(writer, "reason", row.reason);
    if (row.cached) {
      text(writer, "cached");
      writer.Bool(true);
    }
    memberUnlessEmpty(writer, "design_name", row.designName);
    memberUnlessEmpty(writer, "design_file", row.designFile);
    memberUnlessEmpty(writer, "design_file_link", row.designFileLink);
    if (!row.warnings.empty()) {
      text(writer, "warnings");
      writer.StartArray();
      for (const Warning& warning : row.warnings) {
        writer.StartObject();
        member(writer, "path", warning.path);
        member(writer, "code", warning.code);
        member(writer, "message", warning.message);
        writer.EndObject();
      }
      writer.EndArray();
    }
    text(writer, "seconds");
    writer.Double(row.seconds);
    memberUnlessEmpty(writer, "ended", row.ended);
    // A problem with the log is enough by itself, so it reaches the page even when no bytes were
    // counted.
    if (row.output.bytes > 0 || !row.output.logProblem.empty()) {
      text(writer, "flow_output");
      writer.StartObject();
      text(writer, "bytes");
      writer.Uint64(row.output.bytes);
      memberUnlessEmpty(writer, "log_file", printable((fs::path(facts_.directory) / row.output.logFile).string()));
      memberUnlessEmpty(writer, "log_file_link", row.logFileLink);
      memberUnlessEmpty(writer, "problem", row.output.logProblem);
      text(writer, "last_lines");
      writer.StartArray();
      for (const std::string& line : row.output.lastLines) text(writer, line);
      writer.EndArray();
      writer.EndObject();
    }
    writer.EndObject();
  }
  writer.EndArray();
  // Holds the index of the first row in each element. It is empty for a run without rows, although
  // page() still writes one empty element.
  text(writer, "reading_elements");
  writer.StartArray();
  for (const size_t first : readingElements) writer.Uint64(first);
  writer.EndArray();
  writer.EndObject();
  // The writer is complete only when its root object has been closed.
  if (!writer.IsComplete()) throw std::runtime_error("the run's JSON could not be written");
  return {buffer.GetString(), buffer.GetSize()};
}

std::string ReportPage::page() const {
  // The same division goes into the JSON and into the loop below, so the indices in
  // "reading_elements" match the elements written.
  const std::vector<size_t> elements = readingElements();
  const std::string data = runJson(elements);
  // This is an estimate that spares reallocations: 8 bytes a row cover the comma, the newline and
  // "null", but each escaped '<' takes six bytes instead of one and may push the page past it.
  size_t size = report::kPageHead.size() + data.size() + report::kPageTail.size();
  for (const Row& row : rows_) size += row.reading.size() + 8;
  std::string page;
  page.reserve(size + (elements.size() + 1) * (report::kPageBetween.size() + 2));
  // Every '<' as \u003c: in JSON it stands only inside strings, where the escape means the
  // same, and without it no text can end the script element that holds the data.
  const auto escaped = [&page](std::string_view json) {
    for (const char c : json) {
      if (c == '<')
        page.append("\\u003c");
      else
        page.push_back(c);
    }
  };
  page.append(report::kPageHead);
  escaped(data);
  // Each element a JSON array of the readings of its rows (null: none), a row a line; a run
  // without rows has one empty element.
  for (size_t e = 0; e == 0 || e < elements.size(); ++e) {
    page.append(report::kPageBetween);
    page.push_back('[');
    // Firsts {0, 2} over 3 rows give the ranges 0 to 2 and 2 to 3, ends excluded. Without rows
    // both bounds are 0, which leaves "[]".
    const size_t first = e < elements.size() ? elements[e] : rows_.size();
    const size_t end = e + 1 < elements.size() ? elements[e + 1] : rows_.size();
    for (size_t i = first; i < end; ++i) {
      if (i != first) page.push_back(',');
      page.push_back('\n');
      // The null keeps positions aligned: a row's place in the array is its index minus the
      // element's first.
      const std::string& reading = rows_[i].reading;
      escaped(reading.empty() ? std::string_view("null") : std::string_view(reading));
    }
    page.push_back(']');
  }
  page.append(report::kPageTail);
  return page;
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char text[32] = "";
  // If the time cannot be converted, the buffer keeps its initial empty string and that is
  // returned.
  if (::gmtime_r(&now, &utc) != nullptr)
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::optional<std::string> loadedLibraryPath(const char* soname) {
  // RTLD_NOLOAD finds the library only if it is already loaded, but a handle found still counts as
  // a reference, which the dlclose below gives back.
  void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return std::nullopt;
  std::optional<std::string> path;
  link_map* map = nullptr;
  // The name is copied into `path` before dlclose, since the link map belongs to the loader.
  // lexically_normal works on the text alone: "/a/b/../x.so" becomes "/a/x.so".
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
      *map->l_name != '\0')
    path = fs::path(map->l_name).lexically_normal().string();
  ::dlclose(handle);
  return path;
}

}  // namespace morvalen::synth
