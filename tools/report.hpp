// The run report: what one run of morvalen-synth did, per instance, written as a self-contained
// HTML page whose script draws it from the run's JSON.
#ifndef MORVALEN_TOOLS_REPORT_HPP
#define MORVALEN_TOOLS_REPORT_HPP

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

namespace morvalen::synth {

enum class Outcome { kSynthesised, kRefused, kFailed };

// One parameter a class accepts, as the plug-in's tables give it.
struct ParameterKind {
  std::string name;
  std::string list;                          // "tmpl_params" or "ctor_params"
  std::string kind;                          // how its value is read, e.g. "decimal integer"
  std::optional<std::string> startingValue;  // the value when the description names none
};

struct ReportedInstance {
  std::string label;  // as on the terminal: the file, the position, the instance name
  std::optional<std::string> className;
  std::optional<std::string> designName;
  Outcome outcome = Outcome::kFailed;
  std::string reason;                           // empty when synthesised
  std::optional<std::string> designFile;        // as shown on the terminal
  std::optional<std::filesystem::path> designFileAbsolute;  // for the link from the page
  rapidjson::Document description;              // as given, before synthesis
  std::optional<rapidjson::Document> designDocument;  // what the flow received
  std::optional<std::vector<ParameterKind>> parameterTable;  // none: not known
};

struct RunReport {
  std::string version;
  std::string time;  // when the run started, UTC, ISO 8601
  std::string plugin;
  std::optional<std::string> flow;       // the flow library the plug-in loaded
  std::optional<std::string> directory;  // -C, as given
  std::optional<std::filesystem::path> pageFolder;  // absolute; links are relative to it
  std::vector<ReportedInstance> instances;
};

// The current time as UTC ISO 8601, to the second.
std::string utcNow();

// The path the dynamic loader loaded the library `soname` from, if it is loaded.
std::optional<std::string> loadedLibraryPath(const char* soname);

// A new row for `description` as given (copied), with its label and string "class_name".
ReportedInstance& addInstance(RunReport& run, std::string label,
                              const rapidjson::Value& description);

// Completes a row after its entry point ran. Synthesised: the outcome, the design name of the
// last "synth_info" of the extended description and, read back from the design file the flow
// wrote in the working directory (`designFolder`/<design>.json), the design document the flow
// received; `shownFolder` is that folder as the user sees it (below the -C directory). Not
// synthesised: the reason loses the terminal line's leading "failed: ", which the page shows
// as the outcome; an outcome already set to refused stays.
void recordOutcome(ReportedInstance& row, bool synthesised, const rapidjson::Value& extended,
                   const std::filesystem::path& designFolder,
                   const std::filesystem::path& shownFolder);

// The page, whole; throws std::runtime_error when the run's JSON cannot be written.
std::string reportPage(const RunReport& run);
void writeReport(std::ostream& out, const RunReport& run);

}  // namespace morvalen::synth

#endif
