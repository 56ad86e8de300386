// morvalen-synth: synthesises IP-block instance descriptions through the plug-in, the way the
// design tool does, and writes the descriptions back extended with their "synth_info".
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/catalogue.hpp"
#include "describe.hpp"
#include "input.hpp"
#include "instance_report.hpp"
#include "output_file.hpp"
#include "plugin_library.hpp"
#include "schema.hpp"
#include "signals.hpp"
#include "synthesis.hpp"
#include "text.hpp"

namespace morvalen::synth {
namespace {

constexpr std::string_view kProgram = "morvalen-synth";

enum ExitStatus : int {
  kAllSynthesised = 0,
  kSomeFailed = 1,
  kUsageOrInputError = 2,
  kInterrupted = 130,
};

constexpr std::string_view kHelp = R"(Usage: morvalen-synth [options] FILE...
       morvalen-synth --describe [CLASS] | --schema [CLASS] [-o FILE]

Synthesises IP-block instances through the plug-in libmorvalen_ip.so, as the design tool does.
Each FILE ("-" for standard input, once) holds JSON texts, one after another: each an instance
description (a JSON object) or an array of them, synthesised in order. The input, with the
"synth_info" of each synthesised instance inserted before its closing brace and nothing else
changed, is written to standard output. One line per instance on standard error tells what
happened.

Options:
  -o, --output FILE    write the JSON to FILE: a regular file is replaced whole once the
                       synthesis is done, keeping its mode (a symbolic link: the file it names);
                       a device or FIFO is written directly; - is standard output
  -C, --directory DIR  run the synthesis in DIR, where the flow writes its design files
      --pretty         write every description re-serialised, indented
      --compact        write every description re-serialised, on one line
      --plugin PATH    load the plug-in at PATH instead of the one beside morvalen-synth
  -q, --quiet          no line per synthesised instance
      --list           print the classes the plug-in synthesises and their entry points
      --describe       print what CLASS (or every class) reads: its parameters, their kinds,
                       starting values and the design members they set, and what it fixes
      --schema         print the JSON Schema of a description of CLASS (or of any class)
  -h, --help           print this help and exit
      --version        print the version and exit

Exit status:
  0    every instance was synthesised
  1    at least one instance was not (the others are still synthesised and written)
  2    a usage error, an unreadable file, a JSON syntax error, text that is not UTF-8, input
       nested deeper than 512 levels, a description without a string "class_name" or of a
       class the plug-in does not hold, two instances with one design name, a plug-in that
       cannot be loaded, output that cannot be written, or memory exhausted; nothing is
       synthesised in these cases, except when the output or memory fails
  130  interrupted (SIGINT): the instance under synthesis finished, no other started, and
       nothing was written
)";

struct Options {
  std::vector<std::string> files;
  std::optional<std::string> output;     // none: standard output
  std::optional<std::string> directory;  // none: the current one
  std::optional<std::string> plugin;     // none: the one beside the executable
  OutputStyle style = OutputStyle::AsWritten;
  bool quiet = false;
  bool list = false;
  std::optional<std::string_view> about;  // "--describe" or "--schema"
  bool help = false;
  bool version = false;
};

// Writes `text` to standard output whole, or says why not.
bool writeStandardOutput(std::string_view text, Reporter& reporter) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      reporter.error(std::string("cannot write standard output: ") + std::strerror(errno));
      return false;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

int usageError(Reporter& reporter, const std::string& message) {
  reporter.error(message);
  reporter.error("Try '" + std::string(kProgram) + " --help'.");
  return kUsageOrInputError;
}

enum LongOnlyOption {
  kPluginOption = 256,
  kListOption,
  kVersionOption,
  kPrettyOption,
  kCompactOption,
  kDescribeOption,
  kSchemaOption,
};

std::string optionName(int code) {
  switch (code) {
    case 'o': return "-o/--output";
    case 'C': return "-C/--directory";
    case kPluginOption: return "--plugin";
    default: return "-" + std::string(1, static_cast<char>(code));
  }
}

// Reads the command line; on a usage error prints it, sets `status` and gives nothing.
std::optional<Options> parseOptions(int argc, char** argv, Reporter& reporter, int& status) {
  const option longOptions[] = {{"output", required_argument, nullptr, 'o'},
                                {"directory", required_argument, nullptr, 'C'},
                                {"plugin", required_argument, nullptr, kPluginOption},
                                {"pretty", no_argument, nullptr, kPrettyOption},
                                {"compact", no_argument, nullptr, kCompactOption},
                                {"quiet", no_argument, nullptr, 'q'},
                                {"list", no_argument, nullptr, kListOption},
                                {"describe", no_argument, nullptr, kDescribeOption},
                                {"schema", no_argument, nullptr, kSchemaOption},
                                {"help", no_argument, nullptr, 'h'},
                                {"version", no_argument, nullptr, kVersionOption},
                                {nullptr, 0, nullptr, 0}};
  Options options;
  bool styleGiven = false;
  opterr = 0;
  for (int code; (code = getopt_long(argc, argv, ":o:C:qh", longOptions, nullptr)) != -1;) {
    if (code == ':' || (optarg != nullptr && *optarg == '\0')) {
      status = usageError(reporter, "option " + optionName(code == ':' ? optopt : code) +
                                        " needs a value");
      return std::nullopt;
    }
    switch (code) {
      case 'o': options.output = optarg; break;
      case 'C': options.directory = optarg; break;
      case kPluginOption: options.plugin = optarg; break;
      case kPrettyOption:
      case kCompactOption: {
        const OutputStyle style =
            code == kPrettyOption ? OutputStyle::Pretty : OutputStyle::Compact;
        if (styleGiven && options.style != style) {
          status = usageError(reporter, "--pretty and --compact exclude each other");
          return std::nullopt;
        }
        styleGiven = true;
        options.style = style;
        break;
      }
      case 'q': options.quiet = true; break;
      case kListOption: options.list = true; break;
      case kDescribeOption:
      case kSchemaOption: {
        const std::string_view about = code == kDescribeOption ? "--describe" : "--schema";
        if (options.about && *options.about != about) {
          status = usageError(reporter, "--describe and --schema exclude each other");
          return std::nullopt;
        }
        options.about = about;
        break;
      }
      case 'h': options.help = true; break;
      case kVersionOption: options.version = true; break;
      default:
        const std::string_view word = argv[optind - 1];
        status = usageError(reporter, "unknown option " + (word.starts_with("--") || optopt == 0
                                                               ? printable(word)
                                                               : optionName(optopt)));
        return std::nullopt;
    }
  }
  options.files.assign(argv + optind, argv + argc);
  if (options.help || options.version) return options;
  if (options.about && (options.list || options.files.size() > 1)) {
    status = usageError(reporter, std::string(*options.about) +
                                      (options.list ? " and --list exclude each other"
                                                    : " takes at most one CLASS"));
    return std::nullopt;
  }
  if (options.about) return options;
  if (options.list && !options.files.empty()) {
    status = usageError(reporter, "--list takes no FILE");
    return std::nullopt;
  }
  if (!options.list && options.files.empty()) {
    status = usageError(reporter, "no FILE given (use - for standard input)");
    return std::nullopt;
  }
  if (std::count(options.files.begin(), options.files.end(), "-") > 1) {
    status = usageError(reporter, "standard input (-) given more than once");
    return std::nullopt;
  }
  return options;
}

// One instance of the run, by its file and its place there.
struct InstanceRef {
  size_t file;
  size_t index;
  MorvalenEntryPoint entryPoint = nullptr;
};

// Everything read: the files and their accepted instances in order.
struct RunInput {
  std::vector<ScannedFile> files;
  std::vector<InstanceRef> instances;
};

// Reads FILE or standard input; false after reporting a fault of the file.
bool readFile(const std::string& path, ScannedFile& file, Reporter& reporter) {
  file.label = path == "-" ? "<stdin>" : printable(path);
  const auto problem = [&](std::string line) { reporter.problem(line); };
  if (path == "-") return scanFile(STDIN_FILENO, file, problem);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reporter.problem(file.label + ": cannot read: " + std::strerror(errno));
    return false;
  }
  const bool scanned = scanFile(fd, file, problem);
  ::close(fd);
  return scanned;
}

// Why the tool refuses the instance before any synthesis (empty when it does not).
std::string refusal(const ScannedFile& file, const InstanceText& instance,
                    const Registry& registry, const PluginLibrary& plugin,
                    std::map<std::string, MorvalenEntryPoint, std::less<>>& entryPoints,
                    MorvalenEntryPoint& entryPoint) {
  if (!instance.isObject) return "not an instance description (a JSON object)";
  if (!instance.hasClassName)
    return "no string \"class_name\" (morvalen-synth --list shows the classes)";
  const std::string_view className = file.classNameOf(instance);
  const auto row = registry.find(std::string(className));
  if (row == registry.end())
    return "unknown class " + printable(className) + " (morvalen-synth --list shows the classes)";
  auto known = entryPoints.find(row->second);
  if (known == entryPoints.end())
    known = entryPoints.emplace(row->second, plugin.entryPoint(row->second)).first;
  entryPoint = known->second;
  if (entryPoint == nullptr) return "the plug-in has no entry point " + printable(row->second);
  return {};
}

// Reports every set of instances that would write one design file; false when there is one.
bool designNamesAreDistinct(const RunInput& input, Reporter& reporter) {
  struct Named {
    size_t hash;
    size_t instance;
  };
  std::vector<Named> named;
  named.reserve(input.instances.size());
  const auto designOf = [&](size_t i) {
    const InstanceRef& ref = input.instances[i];
    const ScannedFile& file = input.files[ref.file];
    return designNameOf(file.nameOf(file.instances[ref.index]));
  };
  for (size_t i = 0; i < input.instances.size(); ++i) {
    const InstanceRef& ref = input.instances[i];
    if (input.files[ref.file].instances[ref.index].hasName)
      named.push_back({std::hash<std::string>{}(designOf(i)), i});
  }
  std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.instance < b.instance;
  });
  std::vector<bool> reported(input.instances.size());
  bool distinct = true;
  for (size_t start = 0; start < named.size();) {
    size_t stop = start + 1;
    while (stop < named.size() && named[stop].hash == named[start].hash) ++stop;
    // Equal hashes: group by the names themselves, in input order.
    std::map<std::string, std::vector<size_t>> byName;
    if (stop - start > 1)
      for (size_t k = start; k < stop; ++k) byName[designOf(named[k].instance)].push_back(named[k].instance);
    for (const auto& [design, members] : byName) {
      if (members.size() < 2) continue;
      distinct = false;
      for (const size_t i : members) {
        const InstanceRef& ref = input.instances[i];
        const ScannedFile& file = input.files[ref.file];
        reporter.instance({instanceLabel(file, file.instances[ref.index]), Outcome::Refused,
                           "design name " + printable(design) + " is shared by " +
                               std::to_string(members.size()) +
                               " instances, whose design files would overwrite each other"});
      }
    }
    start = stop;
  }
  return distinct;
}

// Reads every FILE and checks every instance before anything is synthesised.
std::optional<RunInput> load(const Options& options, const Registry& registry,
                             const PluginLibrary& plugin, Reporter& reporter) {
  RunInput input;
  input.files.resize(options.files.size());
  std::map<std::string, MorvalenEntryPoint, std::less<>> entryPoints;
  bool accepted = true;
  for (size_t f = 0; f < options.files.size(); ++f) {
    ScannedFile& file = input.files[f];
    if (!readFile(options.files[f], file, reporter)) {
      accepted = false;
      continue;
    }
    for (size_t i = 0; i < file.instances.size(); ++i) {
      MorvalenEntryPoint entryPoint = nullptr;
      const InstanceText& instance = file.instances[i];
      const std::string why = refusal(file, instance, registry, plugin, entryPoints, entryPoint);
      if (!why.empty()) {
        reporter.instance({instanceLabel(file, instance), Outcome::Refused, why});
        accepted = false;
      } else if (accepted) {
        input.instances.push_back({f, i, entryPoint});
      }
    }
    if (!accepted) file = ScannedFile{std::move(file.label), {}, {}, {}, {}};
  }
  accepted = accepted && designNamesAreDistinct(input, reporter);
  reporter.flushProblems();
  if (!accepted) return std::nullopt;
  return input;
}

// The output of one FILE: its bytes with the insertions, or its descriptions re-serialised.
void writeFile(const ScannedFile& file, const std::vector<size_t>& renderedAt,
               const std::string& rendered, size_t firstInstance, OutputStyle style,
               Output& output) {
  const auto piece = [&](size_t i) {
    const size_t g = firstInstance + i;
    return std::string_view(rendered).substr(renderedAt[g], renderedAt[g + 1] - renderedAt[g]);
  };
  if (style == OutputStyle::AsWritten) {
    const std::string_view bytes = file.bytes;
    size_t at = 0;
    for (size_t i = 0; i < file.instances.size(); ++i) {
      if (piece(i).empty()) continue;
      const size_t insertAt = file.instances[i].insertAt;
      output.write(bytes.substr(at, insertAt - at));
      output.write(piece(i));
      at = insertAt;
    }
    output.write(bytes.substr(at));
    if (!bytes.empty() && bytes.back() != '\n') output.write("\n");
    return;
  }
  const bool pretty = style == OutputStyle::Pretty;
  for (const JsonText& text : file.texts) {
    if (!text.isArray) {
      output.write(piece(text.firstInstance));
      output.write("\n");
      continue;
    }
    output.write(text.instanceCount == 0 ? "[" : pretty ? "[\n  " : "[");
    for (size_t i = text.firstInstance; i < text.firstInstance + text.instanceCount; ++i) {
      if (i > text.firstInstance) output.write(pretty ? ",\n  " : ",");
      std::string_view lines = piece(i);
      for (size_t newline; pretty && (newline = lines.find('\n')) != std::string_view::npos;) {
        output.write(lines.substr(0, newline + 1));
        output.write("  ");
        lines.remove_prefix(newline + 1);
      }
      output.write(lines);
    }
    output.write(text.instanceCount == 0 || !pretty ? "]\n" : "\n]\n");
  }
}

void printRegistry(const Registry& registry, std::string& text) {
  size_t width = 0;
  for (const auto& [className, entryName] : registry) width = std::max(width, className.size());
  for (const auto& [className, entryName] : registry)
    text += className + std::string(width - className.size() + 2, ' ') + entryName + '\n';
}

// A bare file name is a file here, not a name for the loader to search its library path for.
std::string asPath(const std::string& path) {
  return path.find('/') == std::string::npos ? "./" + path : path;
}

// --describe and --schema: from the tables compiled in, without loading the plug-in.
int printAbout(const Options& options, Reporter& reporter) {
  std::vector<const CatalogueEntry*> classes;
  if (options.files.empty()) {
    for (const CatalogueEntry& entry : catalogue()) classes.push_back(&entry);
  } else if (const CatalogueEntry* entry = findBlock(options.files.front())) {
    classes.push_back(entry);
  } else {
    reporter.error("unknown class " + printable(options.files.front()) +
                   " (morvalen-synth --list shows the classes)");
    return kUsageOrInputError;
  }
  std::string text;
  if (*options.about == "--schema") {
    text = options.files.empty() ? anyInstanceSchema() : instanceSchema(*classes.front());
  } else {
    for (const CatalogueEntry* entry : classes)
      text += (text.empty() ? "" : "\n") + describeText(describeBlock(*entry));
  }
  if (!options.output || *options.output == "-")
    return writeStandardOutput(text, reporter) ? kAllSynthesised : kUsageOrInputError;
  try {
    Output output(options.output);
    output.open();
    output.write(text);
    output.commit();
  } catch (const std::runtime_error& error) {
    reporter.error(error.what());
    return kUsageOrInputError;
  }
  return kAllSynthesised;
}

int run(const Options& options, Reporter& reporter) {
  if (options.about) return printAbout(options, reporter);
  std::optional<PluginLibrary> plugin;
  Registry registry;
  try {
    plugin.emplace(options.plugin ? asPath(*options.plugin) : defaultPluginPath());
    registry = plugin->registry();
  } catch (const std::runtime_error& error) {
    reporter.error(std::string("cannot load the plug-in: ") + error.what());
    return kUsageOrInputError;
  }
  if (options.list) {
    std::string text;
    printRegistry(registry, text);
    return writeStandardOutput(text, reporter) ? kAllSynthesised : kUsageOrInputError;
  }

  std::optional<RunInput> input = load(options, registry, *plugin, reporter);
  if (!input) return kUsageOrInputError;

  std::optional<Output> output;
  try {
    output.emplace(options.output);
  } catch (const std::runtime_error& error) {
    reporter.error(error.what());
    return kUsageOrInputError;
  }
  if (options.directory && ::chdir(options.directory->c_str()) != 0) {
    reporter.error("cannot change to " + printable(*options.directory) + ": " +
                   std::strerror(errno));
    return kUsageOrInputError;
  }

  const SynthesisSettings settings{options.style, options.directory.value_or(""),
                                   plugin->flowFailure()};
  std::string rendered;
  std::vector<size_t> renderedAt{0};
  renderedAt.reserve(input->instances.size() + 1);
  size_t synthesised = 0;
  {
    const SynthesisPhase phase;
    for (const InstanceRef& ref : input->instances) {
      if (SynthesisPhase::interrupted()) break;
      const ScannedFile& file = input->files[ref.file];
      const InstanceReport report =
          synthesise(file, file.instances[ref.index], ref.entryPoint, settings, rendered);
      if (report.outcome == Outcome::Synthesised) ++synthesised;
      reporter.instance(report);
      renderedAt.push_back(rendered.size());
    }
  }
  const size_t total = input->instances.size();
  const size_t done = renderedAt.size() - 1;
  if (done < total) {
    reporter.error("interrupted: " + std::to_string(done) + " of " + std::to_string(total) +
                   " instances done (" + std::to_string(synthesised) +
                   " synthesised); no output written");
    return kInterrupted;
  }
  reporter.note(std::to_string(synthesised) + " of " + std::to_string(total) +
                " instances synthesised");

  try {
    output->open();
    size_t first = 0;
    for (const ScannedFile& file : input->files) {
      writeFile(file, renderedAt, rendered, first, options.style, *output);
      first += file.instances.size();
    }
    output->commit();
  } catch (const std::runtime_error& error) {
    reporter.error(error.what());
    return kUsageOrInputError;
  }
  return synthesised == total ? kAllSynthesised : kSomeFailed;
}

}  // namespace
}  // namespace morvalen::synth

int main(int argc, char** argv) {
  using namespace morvalen::synth;
  openClosedStandardDescriptors();
  catchEndingSignals();
  Reporter reporter(false);
  try {
    int status = kAllSynthesised;
    const std::optional<Options> options = parseOptions(argc, argv, reporter, status);
    if (!options) return status;
    if (options->help)
      return writeStandardOutput(kHelp, reporter) ? kAllSynthesised : kUsageOrInputError;
    if (options->version)
      return writeStandardOutput(std::string(kProgram) + " " + MORVALEN_VERSION + "\n", reporter)
                 ? kAllSynthesised
                 : kUsageOrInputError;
    Reporter runReporter(options->quiet);
    return run(*options, runReporter);
  } catch (const std::bad_alloc&) {
    reporter.error("out of memory");
  } catch (const std::exception& error) {
    reporter.error(printable(error.what()));
  }
  return kUsageOrInputError;
}
