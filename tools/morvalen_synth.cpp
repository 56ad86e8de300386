// morvalen-synth: synthesises IP-block instance descriptions through the plug-in, the way the
// design tool does, and writes the descriptions back extended with their "synth_info".
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "json_input.hpp"
#include "output_file.hpp"
#include "plugin_library.hpp"
#include "report.hpp"

namespace morvalen::synth {
namespace {

constexpr std::string_view kProgram = "morvalen-synth";

enum ExitStatus : int { kAllSynthesised = 0, kSomeFailed = 1, kUsageOrInputError = 2 };

constexpr std::string_view kHelp = R"(Usage: morvalen-synth [options] FILE...

Synthesises IP-block instances through the plug-in libmorvalen_ip.so, as the design tool does.
Each FILE ("-" for standard input) holds one instance description (a JSON object) or an array
of them, synthesised in order. The descriptions, each extended with the "synth_info" of its
synthesis, are written as JSON to standard output: one text per FILE, in the shape of its input.
One line per instance on standard error tells what happened.

Options:
  -o, --output FILE    write the JSON to FILE (through a temporary file and a rename)
  -C, --directory DIR  run the synthesis in DIR, where the flow writes its design files
      --plugin PATH    load the plug-in at PATH instead of the one beside morvalen-synth
      --report FILE    also write FILE, a self-contained HTML page about the run
  -q, --quiet          no line per instance
      --list           print the classes the plug-in synthesises and their entry points
  -h, --help           print this help and exit
      --version        print the version and exit

Exit status:
  0  every instance was synthesised
  1  at least one instance was not (the others are still synthesised and written)
  2  a usage error, an unreadable file, a JSON syntax error, input nested deeper than 512
     levels, a description without a string "class_name" or of a class the plug-in does not
     hold, a plug-in that cannot be loaded, or output that cannot be written; nothing is
     synthesised in these cases, except when the output fails
)";

struct Options {
  std::vector<std::string> files;
  std::optional<std::string> output;     // none: standard output
  std::optional<std::string> directory;  // none: the current one
  std::optional<std::string> plugin;     // none: the one beside the executable
  std::optional<std::string> report;     // none: no report page
  bool quiet = false;
  bool list = false;
  bool help = false;
  bool version = false;
};

// One instance description, in a document of its own as the entry points take it.
struct Instance {
  std::string label;  // the file, the position in its array, the instance name
  rapidjson::Document description;
  std::string entryName;
};

// One FILE: its descriptions, and whether they came as an array.
struct Input {
  bool isArray = false;
  std::vector<Instance> instances;
};

void report(const std::string& message) { std::cerr << kProgram << ": " << message << '\n'; }

int usageError(const std::string& message) {
  report(message);
  std::cerr << "Try '" << kProgram << " --help'.\n";
  return kUsageOrInputError;
}

// Control characters from the input would break the one-line-per-instance report.
std::string printable(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      shown += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    }
  }
  return shown;
}

std::string_view textOf(const rapidjson::Value& value) {
  return {value.GetString(), value.GetStringLength()};
}

const rapidjson::Value* stringMember(const rapidjson::Value& object, const char* name) {
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd() || !member->value.IsString()) return nullptr;
  return &member->value;
}

enum LongOnlyOption { kPluginOption = 256, kListOption, kVersionOption, kReportOption };

std::string optionName(int code) {
  switch (code) {
    case 'o': return "-o/--output";
    case 'C': return "-C/--directory";
    case kPluginOption: return "--plugin";
    case kReportOption: return "--report";
    default: return "-" + std::string(1, static_cast<char>(code));
  }
}

// Reads the command line; on a usage error prints it, sets `status` and gives nothing.
std::optional<Options> parseOptions(int argc, char** argv, int& status) {
  const option longOptions[] = {{"output", required_argument, nullptr, 'o'},
                                {"directory", required_argument, nullptr, 'C'},
                                {"plugin", required_argument, nullptr, kPluginOption},
                                {"report", required_argument, nullptr, kReportOption},
                                {"quiet", no_argument, nullptr, 'q'},
                                {"list", no_argument, nullptr, kListOption},
                                {"help", no_argument, nullptr, 'h'},
                                {"version", no_argument, nullptr, kVersionOption},
                                {nullptr, 0, nullptr, 0}};
  Options options;
  opterr = 0;
  for (int code; (code = getopt_long(argc, argv, ":o:C:qh", longOptions, nullptr)) != -1;) {
    if (code == ':' || (optarg != nullptr && *optarg == '\0')) {
      status = usageError("option " + optionName(code == ':' ? optopt : code) + " needs a value");
      return std::nullopt;
    }
    switch (code) {
      case 'o': options.output = optarg; break;
      case 'C': options.directory = optarg; break;
      case kPluginOption: options.plugin = optarg; break;
      case kReportOption: options.report = optarg; break;
      case 'q': options.quiet = true; break;
      case kListOption: options.list = true; break;
      case 'h': options.help = true; break;
      case kVersionOption: options.version = true; break;
      default:
        const std::string_view word = argv[optind - 1];
        status = usageError("unknown option " + (word.starts_with("--") || optopt == 0
                                                     ? printable(word)
                                                     : optionName(optopt)));
        return std::nullopt;
    }
  }
  options.files.assign(argv + optind, argv + argc);
  if (options.help || options.version) return options;
  if (options.list && !options.files.empty()) {
    status = usageError("--list takes no FILE");
    return std::nullopt;
  }
  if (!options.list && options.files.empty()) {
    status = usageError("no FILE given (use - for standard input)");
    return std::nullopt;
  }
  return options;
}

// Why the description cannot go to an entry point (empty when it can); sets `entryName`.
std::string refusal(const rapidjson::Value& description, const Registry& registry,
                    std::string& entryName) {
  if (!description.IsObject()) return "not an instance description (a JSON object)";
  const rapidjson::Value* className = stringMember(description, "class_name");
  if (className == nullptr)
    return "no string \"class_name\" (morvalen-synth --list shows the classes)";
  const auto row = registry.find(std::string(textOf(*className)));
  if (row == registry.end())
    return "unknown class " + printable(textOf(*className)) +
           " (morvalen-synth --list shows the classes)";
  entryName = row->second;
  return {};
}

std::string labelOf(const std::string& file, std::optional<size_t> position,
                    const rapidjson::Value& description) {
  std::string label = file;
  if (position) label += "[" + std::to_string(*position) + "]";
  if (description.IsObject())
    if (const rapidjson::Value* name = stringMember(description, "instance_name"))
      label += " " + printable(textOf(*name));
  return label;
}

// Reads, parses and checks one FILE, reporting every problem; false when there was one.
bool load(const std::string& path, const Registry& registry, Input& input) {
  const std::string file = path == "-" ? "<stdin>" : printable(path);
  std::string error;
  const std::string text = readInput(path, error);
  if (!error.empty()) {
    report(file + ": cannot read: " + error);
    return false;
  }
  rapidjson::Document root = parseJson(text, error);
  if (!error.empty()) {
    report(file + ":" + error);
    return false;
  }
  auto add = [&](const rapidjson::Value& description, std::optional<size_t> position) {
    Instance& instance = input.instances.emplace_back();
    instance.label = labelOf(file, position, description);
    instance.description.CopyFrom(description, instance.description.GetAllocator());
    const std::string why = refusal(description, registry, instance.entryName);
    if (!why.empty()) report(instance.label + ": " + why);
    return why.empty();
  };
  if (!root.IsArray()) return add(root, std::nullopt);
  input.isArray = true;
  bool ok = true;
  for (rapidjson::SizeType i = 0; i < root.Size(); ++i) ok = add(root[i], i) && ok;
  return ok;
}

// The name of the design in the last "synth_info" the entry point appended.
std::string synthesisedDesign(const rapidjson::Value& description) {
  std::string design;
  for (const auto& member : description.GetObject())
    if (textOf(member.name) == "synth_info" && member.value.IsObject())
      if (const rapidjson::Value* name = stringMember(member.value, "class_name"))
        design = textOf(*name);
  return design;
}

// Runs the instance's entry point; answers whether it was synthesised and, unless quiet, says
// so on one line, also into the report's `row` when there is one. Nothing the entry point raises
// gets past here.
bool synthesise(Instance& instance, const PluginLibrary& plugin, const Options& options,
                ReportedInstance* row) {
  auto say = [&](const std::string& what) {
    if (row != nullptr) row->reason = what;
    if (!options.quiet) std::cerr << instance.label << ": " << what << '\n';
  };
  const MorvalenEntryPoint entryPoint = plugin.entryPoint(instance.entryName);
  if (entryPoint == nullptr) {
    say("failed: the plug-in has no entry point " + instance.entryName);
    return false;
  }
  int answer = 1;
  try {
    answer = entryPoint(instance.description);
  } catch (const std::invalid_argument&) {
    if (row != nullptr) row->outcome = Outcome::kRefused;
    say("failed: a parameter value is not a decimal integer");
    return false;
  } catch (const std::out_of_range&) {
    if (row != nullptr) row->outcome = Outcome::kRefused;
    say("failed: a parameter value is out of the 32-bit range");
    return false;
  } catch (const std::exception& error) {
    say(std::string("failed: ") + error.what());
    return false;
  } catch (...) {
    say("failed: the entry point raised an unknown exception");
    return false;
  }
  if (answer != 0) {
    say("failed" + (answer == 1 ? std::string() : " (answer " + std::to_string(answer) + ")") +
        ": the parameters were refused or the flow failed");
    return false;
  }
  const std::string design = synthesisedDesign(instance.description);
  std::string line = "synthesised as " + printable(design);
  // The flow writes <OutputDir>/<Design-Name>.json below the directory it runs in.
  const std::filesystem::path designFile = std::filesystem::path("morvalen") / (design + ".json");
  std::error_code ignored;
  if (!design.empty() && std::filesystem::is_regular_file(designFile, ignored))
    line += ", design file " +
            printable((std::filesystem::path(options.directory.value_or("")) / designFile)
                          .string());
  say(line);
  return true;
}

std::string render(const std::vector<Input>& inputs) {
  rapidjson::StringBuffer text;
  for (const Input& input : inputs) {
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
    writer.SetIndent(' ', 2);
    bool written = true;
    if (input.isArray) writer.StartArray();
    for (const Instance& instance : input.instances)
      written = instance.description.Accept(writer) && written;
    if (input.isArray) writer.EndArray();
    if (!written) throw std::runtime_error("a description could not be written as JSON");
    text.Put('\n');
  }
  return {text.GetString(), text.GetSize()};
}

void printRegistry(const Registry& registry) {
  size_t width = 0;
  for (const auto& [className, entryName] : registry) width = std::max(width, className.size());
  for (const auto& [className, entryName] : registry)
    std::cout << className << std::string(width - className.size() + 2, ' ') << entryName << '\n';
}

// A bare file name is a file here, not a name for the loader to search its library path for.
std::string asPath(const std::string& path) {
  return path.find('/') == std::string::npos ? "./" + path : path;
}

int run(const Options& options) {
  std::optional<PluginLibrary> plugin;
  Registry registry;
  try {
    plugin.emplace(options.plugin ? asPath(*options.plugin) : defaultPluginPath());
    registry = plugin->registry();
  } catch (const std::runtime_error& error) {
    report(std::string("cannot load the plug-in: ") + error.what());
    return kUsageOrInputError;
  }
  if (options.list) {
    printRegistry(registry);
    if (std::cout.flush()) return kAllSynthesised;
    report("cannot write standard output");
    return kUsageOrInputError;
  }

  std::vector<Input> inputs(options.files.size());
  bool loaded = true;
  for (size_t i = 0; i < options.files.size(); ++i)
    loaded = load(options.files[i], registry, inputs[i]) && loaded;
  if (!loaded) return kUsageOrInputError;

  std::optional<OutputFile> output;
  if (options.output) output.emplace(*options.output);
  std::optional<OutputFile> reportFile;
  std::optional<RunReport> runReport;
  if (options.report) {
    reportFile.emplace(*options.report);
    runReport.emplace(RunReport{
        .version = MORVALEN_VERSION,
        .time = utcNow(),
        .plugin = options.plugin ? *options.plugin : defaultPluginPath(),
        .flow = loadedLibraryPath("libmorvalen.so"),
        .directory = options.directory,
        .pageFolder = std::filesystem::absolute(*options.report).parent_path(),
        .instances = {}});
  }
  if (options.directory && ::chdir(options.directory->c_str()) != 0) {
    report("cannot change to " + printable(*options.directory) + ": " + std::strerror(errno));
    return kUsageOrInputError;
  }

  size_t total = 0;
  size_t synthesised = 0;
  for (Input& input : inputs)
    for (Instance& instance : input.instances) {
      ++total;
      ReportedInstance* row =
          runReport ? &addInstance(*runReport, instance.label, instance.description) : nullptr;
      const bool done = synthesise(instance, *plugin, options, row);
      if (done) ++synthesised;
      if (row != nullptr)
        recordOutcome(*row, done, instance.description, "morvalen",
                      std::filesystem::path(options.directory.value_or("")) / "morvalen");
    }
  if (!options.quiet)
    report(std::to_string(synthesised) + " of " + std::to_string(total) +
           " instances synthesised");

  const std::string json = render(inputs);
  if (output)
    output->commit(json);
  else
    writeStandardOutput(json);
  if (reportFile) reportFile->commit(reportPage(*runReport));
  return synthesised == total ? kAllSynthesised : kSomeFailed;
}

}  // namespace
}  // namespace morvalen::synth

int main(int argc, char** argv) {
  using namespace morvalen::synth;
  try {
    int status = kAllSynthesised;
    const std::optional<Options> options = parseOptions(argc, argv, status);
    if (!options) return status;
    if (options->help) {
      std::cout << kHelp;
      return kAllSynthesised;
    }
    if (options->version) {
      std::cout << kProgram << ' ' << MORVALEN_VERSION << '\n';
      return kAllSynthesised;
    }
    return run(*options);
  } catch (const std::bad_alloc&) {
    report("out of memory");
  } catch (const std::exception& error) {
    report(error.what());
  }
  return kUsageOrInputError;
}
