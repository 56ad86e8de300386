// SPDX-License-Identifier: Apache-2.0
#include "report/report.hpp"

#include <dlfcn.h>
#include <link.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <variant>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/catalogue.hpp"
#include "explain/explain.hpp"
#include "input/numbers.hpp"
#include "report_page.hpp"
#include "text/json_memory.hpp"
#include "text/text.hpp"

namespace morvalen::synth {
namespace {

namespace fs = std::filesystem;
using Writer = rapidjson::Writer<JsonBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator>;

constexpr Outcome kOutcomes[] = {Outcome::Synthesised, Outcome::Refused, Outcome::Failed};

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

// A JSON text read by the tool before, written again through `writer` (null if it is not JSON).
void json(Writer& writer, std::string_view name, const InstanceSource& value) {
  text(writer, name);
  JsonDocument document;
  std::string buffer;
  try {
    parseInstance(value, buffer, document, nullptr);
  } catch (const std::logic_error&) {
    writer.Null();
    return;
  }
  document.Accept(writer);
}

// The file's text when it is JSON; nothing when it cannot be read or is not JSON.
std::optional<std::string> jsonFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (!file || !(text << file.rdbuf())) return std::nullopt;
  const std::string content = std::move(text).str();
  JsonDocument document;
  // Checked as UTF-8 too: the flow wrote it, and the page must stay UTF-8.
  document.Parse<kReparseFlags | rapidjson::kParseValidateEncodingFlag>(content.data(), content.size());
  if (document.HasParseError()) return std::nullopt;
  return content;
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
    : facts_(std::move(facts)), pageFolder_(fs::absolute(pagePath).parent_path()) {}

void ReportPage::record(const InstanceResult& result, const ScannedFile& file,
                        const InstanceText& instance) {
  Row& row = rows_.emplace_back();
  row.outcome = result.outcome;
  row.cause = result.cause;
  row.label = result.label;
  row.reason = result.reason;
  row.cached = result.fromCache;
  if (instance.hasClassName) row.className = file.classNameOf(instance);
  row.description = sourceOf(file, instance);
  if (const CatalogueEntry* block = findBlock(row.className))
    row.reading = readingOf(row.description, *block);
  if (result.outcome != Outcome::Synthesised && result.outcome != Outcome::Readable) return;
  row.designName = printable(result.designName);
  if (result.designFiles.empty()) return;
  const fs::path designFile = result.designFiles.front();
  row.designDocument = jsonFile(designFile);
  row.designFile = printable((fs::path(facts_.directory) / designFile).string());
  std::error_code error;
  const fs::path absolute = fs::absolute(designFile, error);
  const fs::path relative = fs::relative(absolute, pageFolder_, error);
  row.designFileLink = hrefOf((error || relative.empty() ? absolute : relative).generic_string());
}

void ReportPage::describe(const std::string& className, std::vector<ParameterKind> parameters) {
  parameterTables_[className] = std::move(parameters);
}

std::string ReportPage::runJson() const {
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
  for (const Outcome outcome : kOutcomes) {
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
    json(writer, "description", row.description);
    if (!row.reading.empty()) {
      text(writer, "reading");
      writer.RawValue(row.reading.data(), row.reading.size(), rapidjson::kObjectType);
    }
    if (row.designDocument) json(writer, "design_document", {*row.designDocument, 0, {}});
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
  if (!writer.IsComplete()) throw std::runtime_error("the run's JSON could not be written");
  return {buffer.GetString(), buffer.GetSize()};
}

std::string ReportPage::page() const {
  const std::string data = runJson();
  std::string page;
  page.reserve(report::kPageHead.size() + data.size() + report::kPageTail.size());
  page.append(report::kPageHead);
  // Every '<' as \u003c: in JSON it stands only inside strings, where the escape means the
  // same, and without it no text can end the script element that holds the data.
  for (const char c : data) {
    if (c == '<')
      page.append("\\u003c");
    else
      page.push_back(c);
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
