#include "report.hpp"

#include <dlfcn.h>
#include <link.h>

#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "report_page.hpp"

namespace morvalen::synth {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

std::string_view outcomeWord(Outcome outcome) {
  switch (outcome) {
    case Outcome::kSynthesised: return "synthesised";
    case Outcome::kRefused: return "refused";
    case Outcome::kFailed: break;
  }
  return "failed";
}

void text(Writer& writer, std::string_view value) {
  writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

void member(Writer& writer, std::string_view name, std::string_view value) {
  text(writer, name);
  text(writer, value);
}

void optionalMember(Writer& writer, std::string_view name,
                    const std::optional<std::string>& value) {
  if (value) member(writer, name, *value);
}

void count(Writer& writer, std::string_view name, size_t value) {
  text(writer, name);
  writer.Uint64(value);
}

std::string linkFrom(const std::filesystem::path& folder, const std::filesystem::path& target) {
  std::error_code ignored;
  const std::filesystem::path relative = std::filesystem::relative(target, folder, ignored);
  return (relative.empty() ? target : relative).generic_string();
}

void writeInstance(Writer& writer, const ReportedInstance& row,
                   const std::optional<std::filesystem::path>& pageFolder) {
  writer.StartObject();
  member(writer, "label", row.label);
  optionalMember(writer, "class_name", row.className);
  optionalMember(writer, "design_name", row.designName);
  member(writer, "outcome", outcomeWord(row.outcome));
  if (!row.reason.empty()) member(writer, "reason", row.reason);
  optionalMember(writer, "design_file", row.designFile);
  if (row.designFileAbsolute && pageFolder)
    member(writer, "design_file_link", linkFrom(*pageFolder, *row.designFileAbsolute));
  text(writer, "description");
  row.description.Accept(writer);
  if (row.designDocument) {
    text(writer, "design_document");
    row.designDocument->Accept(writer);
  }
  if (row.parameterTable) {
    text(writer, "parameter_table");
    writer.StartArray();
    for (const ParameterKind& parameter : *row.parameterTable) {
      writer.StartObject();
      member(writer, "name", parameter.name);
      member(writer, "list", parameter.list);
      member(writer, "kind", parameter.kind);
      optionalMember(writer, "start", parameter.startingValue);
      writer.EndObject();
    }
    writer.EndArray();
  }
  writer.EndObject();
}

// The run's JSON with every '<' written as \u003c: it stands only inside strings, where the
// escape means the same, and without it no text can close the script element that holds it.
std::string runJson(const RunReport& run) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  writer.StartObject();
  member(writer, "tool", "morvalen-synth");
  member(writer, "version", run.version);
  member(writer, "time", run.time);
  member(writer, "plugin", run.plugin);
  optionalMember(writer, "flow", run.flow);
  optionalMember(writer, "directory", run.directory);
  size_t tally[3] = {};
  for (const ReportedInstance& row : run.instances) ++tally[static_cast<int>(row.outcome)];
  text(writer, "counts");
  writer.StartObject();
  count(writer, "instances", run.instances.size());
  count(writer, "synthesised", tally[static_cast<int>(Outcome::kSynthesised)]);
  count(writer, "refused", tally[static_cast<int>(Outcome::kRefused)]);
  count(writer, "failed", tally[static_cast<int>(Outcome::kFailed)]);
  writer.EndObject();
  text(writer, "instances");
  writer.StartArray();
  for (const ReportedInstance& row : run.instances) writeInstance(writer, row, run.pageFolder);
  writer.EndArray();
  writer.EndObject();
  if (!writer.IsComplete()) throw std::runtime_error("the run's JSON could not be written");

  std::string json;
  json.reserve(buffer.GetSize());
  for (const char c : std::string_view(buffer.GetString(), buffer.GetSize())) {
    if (c == '<')
      json += "\\u003c";
    else
      json += c;
  }
  return json;
}

std::optional<rapidjson::Document> readDesignDocument(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return std::nullopt;
  std::string content(static_cast<size_t>(file.tellg()), '\0');
  file.seekg(0);
  if (!file.read(content.data(), static_cast<std::streamsize>(content.size())))
    return std::nullopt;
  rapidjson::Document document;
  document.Parse(content.data(), content.size());
  if (document.HasParseError()) return std::nullopt;
  return document;
}

std::optional<std::string> stringMember(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return std::nullopt;
  const auto found = object.FindMember(name);
  if (found == object.MemberEnd() || !found->value.IsString()) return std::nullopt;
  return std::string(found->value.GetString(), found->value.GetStringLength());
}

}  // namespace

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char text[32] = "";
  if (::gmtime_r(&now, &utc) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::optional<std::string> loadedLibraryPath(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return std::nullopt;
  std::optional<std::string> path;
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
      *map->l_name != '\0')
    path = std::filesystem::path(map->l_name).lexically_normal().string();
  ::dlclose(handle);
  return path;
}

ReportedInstance& addInstance(RunReport& run, std::string label,
                              const rapidjson::Value& description) {
  ReportedInstance& row = run.instances.emplace_back();
  row.label = std::move(label);
  row.className = stringMember(description, "class_name");
  row.description.CopyFrom(description, row.description.GetAllocator());
  return row;
}

void recordOutcome(ReportedInstance& row, bool synthesised, const rapidjson::Value& extended,
                   const std::filesystem::path& designFolder,
                   const std::filesystem::path& shownFolder) {
  if (!synthesised) {
    constexpr std::string_view failed = "failed: ";
    if (std::string_view(row.reason).starts_with(failed)) row.reason.erase(0, failed.size());
    return;
  }
  row.outcome = Outcome::kSynthesised;
  row.reason.clear();
  if (extended.IsObject())
    for (const auto& entry : extended.GetObject())
      if (std::string_view(entry.name.GetString(), entry.name.GetStringLength()) == "synth_info")
        if (auto design = stringMember(entry.value, "class_name")) row.designName = design;
  if (!row.designName || row.designName->empty()) return;
  const std::filesystem::path file = designFolder / (*row.designName + ".json");
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(file, ignored)) return;
  row.designFile = (shownFolder / file.filename()).string();
  row.designFileAbsolute = std::filesystem::absolute(file, ignored);
  row.designDocument = readDesignDocument(file);
}

std::string reportPage(const RunReport& run) {
  const std::string json = runJson(run);
  std::string page;
  page.reserve(report::kPageHead.size() + json.size() + report::kPageTail.size());
  page.append(report::kPageHead).append(json).append(report::kPageTail);
  return page;
}

void writeReport(std::ostream& out, const RunReport& run) { out << reportPage(run); }

}  // namespace morvalen::synth
