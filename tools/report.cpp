// SPDX-License-Identifier: Apache-2.0
#include "report.hpp"

#include <dlfcn.h>
#include <link.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "report_page.hpp"
#include "text.hpp"

namespace morvalen::synth {
namespace {

namespace fs = std::filesystem;
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Collects what the report page shows of a run and builds the page around it. record() adds a row
// per instance and describe() a parameter table per class; runJson() turns the run's facts, the
// counts, the tables and the rows into one JSON object, and page() places that object between a
// fixed head and tail. The JSON is built anew on each call, so a page holds what was recorded
// before it was asked for. Design files are looked up from the working folder during record(), so
// they must be in place by then.
constexpr Outcome kOutcomes[] = {Outcome::Synthesised, Outcome::Refused, Outcome::Failed};

std::string_view outcomeWord(Outcome outcome) {
  switch (outcome) {
    case Outcome::Synthesised: return "synthesised";
    case Outcome::Refused: return "refused";
    case Outcome::Readable: return "readable";
    case Outcome::Unreadable: return "unreadable";
    case Outcome::Failed: break;
  }
  return "failed";
}

// The length goes along, so a value need not end in a NUL and may hold one.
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
void json(Writer& writer, std::string_view name, std::string_view value) {
  // Once the key is out, one value has to follow in either case or the object would be malformed;
  // a text that does not parse therefore gives null.
  text(writer, name);
  rapidjson::Document document;
  document.Parse<kReparseFlags>(value.data(), value.size());
  if (document.HasParseError())
    writer.Null();
  else
    document.Accept(writer);
}

std::string_view textOf(const rapidjson::Value& value) {
  return {value.GetString(), value.GetStringLength()};
}

// The design the last "synth_info" of `written` names: written is a whole description, or the
// members appended to one, each after a comma.
std::string designOf(std::string_view written) {
  std::string object(written);
  // The members ,"synth_info":{"class_name":"d1"} become {"synth_info":{"class_name":"d1"}}, which
  // parses as an object.
  if (written.starts_with(',')) object = '{' + object.substr(1) + '}';
  rapidjson::Document document;
  document.Parse<kReparseFlags>(object.data(), object.size());
  std::string design;
  if (document.HasParseError() || !document.IsObject()) return design;
  // No early exit: the parser keeps repeated members, and the name in a later synth_info overrides
  // that of an earlier one.
  for (const auto& entry : document.GetObject()) {
    if (textOf(entry.name) != "synth_info" || !entry.value.IsObject()) continue;
    const auto name = entry.value.FindMember("class_name");
    if (name != entry.value.MemberEnd() && name->value.IsString()) design = textOf(name->value);
  }
  return design;
}

// The file's text when it is JSON; nothing when it cannot be read or is not JSON.
std::optional<std::string> jsonFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  // Inserting the buffer of an empty file sets failbit, so an empty file gives nothing here too.
  if (!file || !(text << file.rdbuf())) return std::nullopt;
  const std::string content = std::move(text).str();
  rapidjson::Document document;
  document.Parse<kReparseFlags>(content.data(), content.size());
  if (document.HasParseError()) return std::nullopt;
  return content;
}

}  // namespace

// pageFolder_ is fixed against the working folder of this moment, so a relative pagePath must be
// passed before that folder changes.
RunReport::RunReport(RunFacts facts, const std::string& pagePath)
    : facts_(std::move(facts)), pageFolder_(fs::absolute(pagePath).parent_path()) {}

void RunReport::record(const InstanceReport& report, const ScannedFile& file,
                       const InstanceText& instance, std::string_view written) {
  Row& row = rows_.emplace_back();
  row.report = report;
  if (instance.hasClassName) row.className = file.classNameOf(instance);
  row.description = file.textOf(instance);
  // For other outcomes the design members stay empty, and runJson() leaves them out.
  if (report.outcome != Outcome::Synthesised) return;
  row.designName = designOf(written);
  if (row.designName.empty()) return;
  // Where the flow writes it, below the folder it runs in, as the synthesis looks for it.
  const fs::path designFile = fs::path("morvalen") / (row.designName + ".json");
  std::error_code error;
  // With an error_code, a file that cannot be examined does not throw: the row keeps its design
  // name but has no file.
  if (!fs::is_regular_file(designFile, error)) return;
  row.designDocument = jsonFile(designFile);
  row.designFile = printable((fs::path(facts_.directory) / designFile).string());
  const fs::path absolute = fs::absolute(designFile, error);
  const fs::path relative = fs::relative(absolute, pageFolder_, error);
  // With the page in /w/out and the design at /w/morvalen/d.json the link is ../morvalen/d.json,
  // which still holds when /w is moved as a whole. The absolute path stands in where no relative
  // one can be made.
  row.designFileLink = (error || relative.empty() ? absolute : relative).generic_string();
}

// A second call for the same class replaces its table.
void RunReport::describe(const std::string& className, std::vector<ParameterKind> parameters) {
  parameterTables_[className] = std::move(parameters);
}

std::string RunReport::runJson() const {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  writer.StartObject();
  member(writer, "tool", "morvalen-synth");
  member(writer, "mode", facts_.mode);
  member(writer, "version", facts_.version);
  member(writer, "time", facts_.time);
  member(writer, "plugin", facts_.plugin);
  if (facts_.flow) member(writer, "flow", *facts_.flow);
  memberUnlessEmpty(writer, "directory", facts_.directory);

  text(writer, "counts");
  writer.StartObject();
  text(writer, "instances");
  writer.Uint64(rows_.size());
  // Readable and Unreadable rows are part of the "instances" total but have no count of their own,
  // so these three need not add up to it.
  for (const Outcome outcome : kOutcomes) {
    text(writer, outcomeWord(outcome));
    size_t count = 0;
    for (const Row& row : rows_) count += row.report.outcome == outcome ? 1 : 0;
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
    member(writer, "label", row.report.label);
    memberUnlessEmpty(writer, "class_name", row.className);
    member(writer, "outcome", outcomeWord(row.report.outcome));
    member(writer, "reason", row.report.reason);
    memberUnlessEmpty(writer, "design_name", row.designName);
    memberUnlessEmpty(writer, "design_file", row.designFile);
    memberUnlessEmpty(writer, "design_file_link", row.designFileLink);
    json(writer, "description", row.description);
    if (row.designDocument) json(writer, "design_document", *row.designDocument);
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
  // True only once every object and array begun has been ended, so an unbalanced change above
  // shows here and not as broken data in the page.
  if (!writer.IsComplete()) throw std::runtime_error("the run's JSON could not be written");
  return {buffer.GetString(), buffer.GetSize()};
}

std::string RunReport::page() const {
  const std::string data = runJson();
  std::string page;
  // A lower bound: each '<' in the data grows from one byte to six below.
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
  // Starts empty, so that a failed conversion gives an empty string. A four-digit year makes 20
  // characters, as in 1970-01-01T00:00:00Z, which fits with its NUL.
  char text[32] = "";
  if (::gmtime_r(&now, &utc) != nullptr)
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::optional<std::string> loadedLibraryPath(const char* soname) {
  // RTLD_NOLOAD gives a handle only when the process has the library already, and loads nothing.
  // The handle still counts as a reference, which dlclose() gives back once the path has been
  // copied out of the link map.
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
