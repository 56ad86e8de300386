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
#include <variant>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/catalogue.hpp"
#include "explain/describe.hpp"
#include "explain/explain.hpp"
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
  return cause == Cause::Description ? "refused" : "failed";
}

// A relative path as a URL path: every byte but the unreserved ones and "/" percent-encoded, and
// "./" before a first segment that would read as a scheme.
std::string hrefOf(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string href;
  const size_t slash = path.find('/');
  if (path.substr(0, slash).find(':') != std::string::npos) href = "./";
  for (const char c : path) {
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
  writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

void member(Writer& writer, std::string_view name, std::string_view value) {
  text(writer, name);
  text(writer, value);
}

void memberUnlessEmpty(Writer& writer, std::string_view name, std::string_view value) {
  if (!value.empty()) member(writer, name, value);
}

// The numbers of a "Coeffs" text such as "{1, -2, 3}" (the braces are optional), or the word
// that is not a number.
std::variant<std::vector<double>, std::string> coefficientsOf(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const auto trim = [&](std::string_view t) {
    while (!t.empty() && blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && blank(t.back())) t.remove_suffix(1);
    return t;
  };
  std::string_view body = trim(text);
  if (body.starts_with('{')) body.remove_prefix(1);
  if (body.ends_with('}')) body.remove_suffix(1);
  body = trim(body);
  std::vector<double> values;
  while (!body.empty()) {
    const size_t comma = body.find(',');
    const std::string word(trim(body.substr(0, comma)));
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (word.empty() || end != word.c_str() + word.size() || !std::isfinite(value)) return word;
    values.push_back(value);
    body = comma == std::string_view::npos ? std::string_view() : body.substr(comma + 1);
    if (comma != std::string_view::npos && trim(body).empty()) return std::string();
  }
  return values;
}

// What the block library read of a description, for the page, which reads no parameter itself:
// {"design_spec": the "Design-Spec" it builds (values as read, fixes applied), when the
// description reads correctly; "read": each entry it took, in order; "coefficients": the numbers
// of the last "Coeffs" entry, or "coefficients_error": the word that is none}.
std::string readingOf(const InstanceSource& source, const CatalogueEntry& block) {
  DescriptionDocument description;
  std::string copy;
  parseInstance(source, copy, description, nullptr);
  rapidjson::Document design;
  std::vector<ReadEntry> read;
  const Verdict verdict = explain(description, block, design, &read);
  JsonBuffer buffer;
  Writer writer(buffer);
  writer.StartObject();
  if (verdict.kind == Verdict::Kind::Readable && design.IsObject()) {
    const auto spec = design.FindMember("Design-Spec");
    if (spec != design.MemberEnd()) {
      text(writer, "design_spec");
      spec->value.Accept(writer);
    }
  }
  text(writer, "read");
  writer.StartArray();
  std::optional<std::string_view> coefficients;
  for (const ReadEntry& entry : read) {
    writer.StartObject();
    member(writer, "list", entry.list);
    text(writer, "position");
    writer.Uint64(entry.position);
    member(writer, "name", entry.row);
    member(writer, "text", entry.text);
    writer.EndObject();
    if (entry.row == "Coeffs") coefficients = entry.text;
  }
  writer.EndArray();
  if (coefficients) {
    const auto parsed = coefficientsOf(*coefficients);
    if (const auto* values = std::get_if<std::vector<double>>(&parsed)) {
      text(writer, "coefficients");
      writer.StartArray();
      for (const double value : *values) writer.Double(value);
      writer.EndArray();
    } else {
      member(writer, "coefficients_error", std::get<std::string>(parsed));
    }
  }
  writer.EndObject();
  return {buffer.GetString(), buffer.GetSize()};
}

}  // namespace

ReportPage::ReportPage(RunFacts facts, const std::string& pagePath)
    : facts_(std::move(facts)),
      pageFolder_(fs::absolute(pagePath).parent_path()),
      workFolder_(fs::absolute(facts_.directory.empty() ? "." : facts_.directory)) {}

void ReportPage::record(const InstanceResult& result, const ScannedFile& file,
                        const InstanceText& instance) {
  Row& row = rows_.emplace_back();
  row.outcome = result.outcome;
  row.cause = result.cause;
  row.label = result.label;
  row.reason = result.reason;
  for (const Warning& warning : result.warnings) row.warnings.push_back(warning.message);
  row.seconds = std::chrono::duration<double>(result.elapsed).count();
  if (result.cause == Cause::WorkerEnded) row.ended = "the worker ended";
  if (result.cause == Cause::TimedOut) row.ended = "timed out";
  row.output = result.output;
  if (!row.output.logFile.empty()) row.logFileLink = linkOf(row.output.logFile);
  row.cached = result.fromCache;
  if (instance.hasClassName) row.className = file.classNameOf(instance);
  if (const CatalogueEntry* block = findBlock(row.className))
    row.reading = readingOf(sourceOf(file, instance), *block);
  if (result.outcome != Outcome::Synthesised && result.outcome != Outcome::Readable) return;
  row.designName = printable(result.designName);
  if (result.designFiles.empty()) return;
  const fs::path designFile = result.designFiles.front();
  row.designFile = printable((fs::path(facts_.directory) / designFile).string());
  row.designFileLink = linkOf(designFile);
}

std::string ReportPage::linkOf(const fs::path& file) const {
  std::error_code error;
  const fs::path absolute = workFolder_ / file;
  const fs::path relative = fs::relative(absolute, pageFolder_, error);
  return hrefOf((error || relative.empty() ? absolute : relative).generic_string());
}

void ReportPage::describeEveryClass() {
  for (const CatalogueEntry& entry : catalogue()) {
    std::vector<ParameterKind> kinds;
    for (const ParameterList& list : describeBlock(entry).lists)
      for (const ParameterDescription& parameter : list.params) {
        const bool shown = std::any_of(kinds.begin(), kinds.end(), [&](const ParameterKind& k) {
          return k.list == list.list && k.name == parameter.name;
        });
        if (shown) continue;
        kinds.push_back({std::string(parameter.name), std::string(list.list),
                         std::string(kindOf(parameter.conversion)), startText(parameter)});
      }
    describe(std::string(entry.className), std::move(kinds));
  }
}

void ReportPage::describe(const std::string& className, std::vector<ParameterKind> parameters) {
  parameterTables_[className] = std::move(parameters);
}

std::vector<size_t> ReportPage::readingElements() const {
  std::vector<size_t> firsts;
  size_t size = kReadingsPerElement;
  for (size_t i = 0; i < rows_.size(); ++i) {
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
    const std::string_view word = outcomeWord(outcome, Cause::None);
    text(writer, word);
    size_t count = 0;
    for (const Row& row : rows_)
      if (outcomeWord(row.outcome, row.cause) == word) ++count;
    writer.Uint64(count);
  }
  writer.EndObject();

  text(writer, "parameter_tables");
  writer.StartObject();
  for (const auto& [className, parameters] : parameterTables_) {
    text(writer, className);
    writer.StartArray();
    for (const ParameterKind& parameter : parameters) {
      writer.StartObject();
      member(writer, "name", parameter.name);
      member(writer, "list", parameter.list);
      member(writer, "kind", parameter.kind);
      if (parameter.startingValue) member(writer, "start", *parameter.startingValue);
      writer.EndObject();
    }
    writer.EndArray();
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
      for (const std::string& warning : row.warnings) text(writer, warning);
      writer.EndArray();
    }
    text(writer, "seconds");
    writer.Double(row.seconds);
    memberUnlessEmpty(writer, "ended", row.ended);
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
  text(writer, "reading_elements");
  writer.StartArray();
  for (const size_t first : readingElements) writer.Uint64(first);
  writer.EndArray();
  writer.EndObject();
  if (!writer.IsComplete()) throw std::runtime_error("the run's JSON could not be written");
  return {buffer.GetString(), buffer.GetSize()};
}

std::string ReportPage::page() const {
  const std::vector<size_t> elements = readingElements();
  const std::string data = runJson(elements);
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
    const size_t first = e < elements.size() ? elements[e] : rows_.size();
    const size_t end = e + 1 < elements.size() ? elements[e + 1] : rows_.size();
    for (size_t i = first; i < end; ++i) {
      if (i != first) page.push_back(',');
      page.push_back('\n');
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
  if (::gmtime_r(&now, &utc) != nullptr)
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::optional<std::string> loadedLibraryPath(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return std::nullopt;
  std::optional<std::string> path;
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
      *map->l_name != '\0')
    path = fs::path(map->l_name).lexically_normal().string();
  ::dlclose(handle);
  return path;
}

}  // namespace morvalen::synth
