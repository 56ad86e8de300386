// SPDX-License-Identifier: Apache-2.0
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
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "common/catalogue.hpp"
#include "common/description.hpp"
#include "describe.hpp"
#include "input.hpp"
#include "instance_report.hpp"
#include "output_file.hpp"
#include "plugin_library.hpp"
#include "report.hpp"
#include "schema.hpp"
#include "signals.hpp"
#include "synthesis.hpp"
#include "text.hpp"

namespace morvalen::synth {
namespace {

constexpr std::string_view kProgram = "morvalen-synth";

// 130 is the shell's convention for a process ended by SIGINT: 128 plus signal number 2.
enum ExitStatus : int {
  kAllSynthesised = 0,
  kSomeFailed = 1,
  kUsageOrInputError = 2,
  kInterrupted = 130,
};

// Printed unchanged by main(). The exit statuses, the option list and the limit of 512 levels are
// spelled out here, so a change to any of them in the code needs one here too.
constexpr std::string_view kHelp = R"(Usage: morvalen-synth [options] FILE...
       morvalen-synth --check FILE...
       morvalen-synth --describe [CLASS] | --schema [CLASS] [-o FILE]

Synthesises IP-block instances through the plug-in libmorvalen_ip.so, as the design tool does.
Each FILE ("-" for standard input, once) holds JSON texts, one after another: each an instance
description (a JSON object) or an array of them, synthesised in order. The input, with the
"synth_info" of each synthesised instance inserted before its closing brace and nothing else
changed, is written to standard output. One line per instance on standard error tells what
happened, and for an instance that is not synthesised, why: the parameter to fix, or the flow's
reason. A line names the instance by its FILE, "#N" for the N-th JSON text of the file from the
second on, "[I]" for its place in an array, and its "instance_name".

Options:
  -o, --output FILE    write the JSON to FILE: a regular file is replaced whole once the
                       synthesis is done, keeping its mode (a symbolic link: the file it names);
                       a device or FIFO is written directly; - is standard output
  -C, --directory DIR  run the synthesis in DIR, where the flow writes its design files
      --pretty         write every description re-serialised, indented
      --compact        write every description re-serialised, on one line
      --plugin PATH    load the plug-in at PATH instead of the one beside morvalen-synth
      --report FILE    also write FILE, one self-contained HTML page about the run and its
                       instances, the way -o writes its FILE
  -q, --quiet          no line per synthesised instance
      --check          only check each instance, with the plug-in's tables compiled into
                       morvalen-synth, through everything short of the flow: a line per
                       instance says whether it reads correctly or why not; no plug-in or flow
                       is loaded and nothing is written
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
With --check: 0 when every instance reads correctly, 1 when one would be refused or raise a
conversion error, 2 as above.
)";

// An empty optional means that the option was not given; parseOptions() refuses empty values, so a
// present one holds text.
struct Options {
  std::vector<std::string> files;
  std::optional<std::string> output;     // none: standard output
  std::optional<std::string> directory;  // none: the current one
  std::optional<std::string> plugin;     // none: the one beside the executable
  std::optional<std::string> report;     // none: no report page
  OutputStyle style = OutputStyle::AsWritten;
  bool quiet = false;
  bool list = false;
  bool check = false;
  // A view is enough, since parseOptions() points it at string literals.
  std::optional<std::string_view> about;  // "--describe" or "--schema"
  bool help = false;
  bool version = false;
};

// Writes `text` to standard output whole, or says why not.
bool writeStandardOutput(std::string_view text, Reporter& reporter) {
  // write() may take fewer bytes than offered, as into a pipe, so what it took is cut off the
  // front and the rest is offered again.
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

// Returns the exit status so that callers can report and leave in one statement.
int usageError(Reporter& reporter, const std::string& message) {
  reporter.error(message);
  reporter.error("Try '" + std::string(kProgram) + " --help'.");
  return kUsageOrInputError;
}

// The codes start at 256, above the values of single characters, so none can be mistaken for a
// short option such as 'o' in the same switch.
enum LongOnlyOption {
  kPluginOption = 256,
  kListOption,
  kVersionOption,
  kPrettyOption,
  kCompactOption,
  kReportOption,
  kCheckOption,
  kDescribeOption,
  kSchemaOption,
};

// Names an option as the user would type it. Short options without a case of their own, known or
// not, become a dash and the letter: 'x' gives "-x".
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
std::optional<Options> parseOptions(int argc, char** argv, Reporter& reporter, int& status) {
  // The null third field makes getopt_long return the fourth, so a long option and its short form
  // arrive as the same code. The zero row ends the table.
  const option longOptions[] = {{"output", required_argument, nullptr, 'o'},
                                {"directory", required_argument, nullptr, 'C'},
                                {"plugin", required_argument, nullptr, kPluginOption},
                                {"report", required_argument, nullptr, kReportOption},
                                {"pretty", no_argument, nullptr, kPrettyOption},
                                {"compact", no_argument, nullptr, kCompactOption},
                                {"quiet", no_argument, nullptr, 'q'},
                                {"list", no_argument, nullptr, kListOption},
                                {"check", no_argument, nullptr, kCheckOption},
                                {"describe", no_argument, nullptr, kDescribeOption},
                                {"schema", no_argument, nullptr, kSchemaOption},
                                {"help", no_argument, nullptr, 'h'},
                                {"version", no_argument, nullptr, kVersionOption},
                                {nullptr, 0, nullptr, 0}};
  Options options;
  bool styleGiven = false;
  // Silences getopt's own messages; the errors are reported below in the program's form. The colon
  // that starts the option string makes a missing value come back as ':' instead of '?'.
  opterr = 0;
  for (int code; (code = getopt_long(argc, argv, ":o:C:qh", longOptions, nullptr)) != -1;) {
    // An empty value, as in --output= or -o "", is treated like a missing one. For ':' the option
    // concerned is in optopt, otherwise it is the code itself. Options without a value leave
    // optarg null and pass.
    if (code == ':' || (optarg != nullptr && *optarg == '\0')) {
      status = usageError(reporter, "option " + optionName(code == ':' ? optopt : code) +
                                        " needs a value");
      return std::nullopt;
    }
    switch (code) {
      case 'o': options.output = optarg; break;
      case 'C': options.directory = optarg; break;
      case kPluginOption: options.plugin = optarg; break;
      case kReportOption: options.report = optarg; break;
      case kPrettyOption:
      case kCompactOption: {
        const OutputStyle style =
            code == kPrettyOption ? OutputStyle::Pretty : OutputStyle::Compact;
        // Repeating the same style is accepted; the flag is needed to tell a first choice from a
        // contradiction.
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
      case kCheckOption: options.check = true; break;
      case kDescribeOption:
      case kSchemaOption: {
        const std::string_view about = code == kDescribeOption ? "--describe" : "--schema";
        // As with the styles, the same option twice is fine and the two different ones together
        // are not.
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
        // An unknown long option is shown as the word typed. In a cluster of short ones such as
        // -qx the word would not say which letter is wrong, so optopt is used: "-x".
        const std::string_view word = argv[optind - 1];
        status = usageError(reporter, "unknown option " + (word.starts_with("--") || optopt == 0
                                                               ? printable(word)
                                                               : optionName(optopt)));
        return std::nullopt;
    }
  }
  // getopt_long has stopped at the first operand. GNU's version moves operands behind the options
  // while it reads, so options after a FILE are normally found too. A lone "-" counts as an
  // operand.
  options.files.assign(argv + optind, argv + argc);
  // Help and version return before the combinations are checked, so they work next to options that
  // would otherwise conflict.
  if (options.help || options.version) return options;
  // --report is absent from this list: its page is the one output that a check can have.
  if (options.check && (options.list || options.output || options.directory || options.plugin ||
                        styleGiven)) {
    status = usageError(reporter, "--check loads no plug-in and writes nothing: it takes no "
                                  "--list, -o, -C, --plugin, --pretty or --compact");
    return std::nullopt;
  }
  // Here the operand is a class name, not a file, and none at all means every class.
  if (options.about && (options.list || options.files.size() > 1)) {
    status = usageError(reporter, std::string(*options.about) +
                                      (options.list ? " and --list exclude each other"
                                                    : " takes at most one CLASS"));
    return std::nullopt;
  }
  // Leaves before the FILE checks below, which would refuse a command line without operands.
  if (options.about) return options;
  if (options.list && !options.files.empty()) {
    status = usageError(reporter, "--list takes no FILE");
    return std::nullopt;
  }
  if (!options.list && options.files.empty()) {
    status = usageError(reporter, "no FILE given (use - for standard input)");
    return std::nullopt;
  }
  // Standard input can be read to its end just once; a second "-" would find nothing.
  if (std::count(options.files.begin(), options.files.end(), "-") > 1) {
    status = usageError(reporter, "standard input (-) given more than once");
    return std::nullopt;
  }
  return options;
}

// One instance of the run, by its file and its place there.
struct InstanceRef {
  // Indexes into RunInput::files and that file's instances. They stay valid when the RunInput is
  // moved out of load().
  size_t file;
  size_t index;
  // Set by pluginResolver(); a synthesis run calls it. The other resolver leaves it null.
  MorvalenEntryPoint entryPoint = nullptr;
  const CatalogueEntry* block = nullptr;  // --check
};

// Everything read: the files and their accepted instances in order.
struct RunInput {
  std::vector<ScannedFile> files;
  // One list across the files, in the order of the command line. The output relies on it: the n-th
  // piece rendered belongs to the n-th entry here.
  std::vector<InstanceRef> instances;
};

// Reads FILE or standard input; false after reporting a fault of the file.
bool readFile(const std::string& path, ScannedFile& file, Reporter& reporter) {
  // Set before anything can fail, since the messages of the scan and the labels of the instances
  // start with it.
  file.label = path == "-" ? "<stdin>" : printable(path);
  const auto problem = [&](std::string line) { reporter.problem(line); };
  // Standard input was not opened here, so it is not closed here either.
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

// Finds what takes an instance of a class: sets it in the reference, or answers why not.
using ClassResolver = std::function<std::string(std::string_view className, InstanceRef& ref)>;

// Why the tool refuses the instance before any synthesis (empty when it does not).
std::string refusal(const ScannedFile& file, const InstanceText& instance,
                    const ClassResolver& resolve, InstanceRef& ref) {
  // The order matters: class name members are recorded for objects only, and classNameOf() is
  // asked once a class name is known to be there.
  if (!instance.isObject) return "not an instance description (a JSON object)";
  if (!instance.hasClassName)
    return "no string \"class_name\" (morvalen-synth --list shows the classes)";
  return resolve(file.classNameOf(instance), ref);
}

std::string unknownClass(std::string_view className) {
  return "unknown class " + printable(className) + " (morvalen-synth --list shows the classes)";
}

// The plug-in's entry point for a class, looked up once per name.
ClassResolver pluginResolver(const Registry& registry, const PluginLibrary& plugin) {
  // The cache is shared because std::function copies its callable: copies of the resolver then use
  // one map. The registry and the plug-in are captured by reference and have to outlive the
  // resolver.
  auto entryPoints = std::make_shared<std::map<std::string, MorvalenEntryPoint, std::less<>>>();
  return [&registry, &plugin, entryPoints](std::string_view className, InstanceRef& ref) {
    const auto row = registry.find(std::string(className));
    if (row == registry.end()) return unknownClass(className);
    // Keyed by entry point name, so classes with the same entry point share one lookup. A null
    // result is stored too, and a missing entry point is not searched for again with the next
    // instance.
    auto known = entryPoints->find(row->second);
    if (known == entryPoints->end())
      known = entryPoints->emplace(row->second, plugin.entryPoint(row->second)).first;
    ref.entryPoint = known->second;
    if (ref.entryPoint == nullptr) return "the plug-in has no entry point " + printable(row->second);
    return std::string();
  };
}

// The class's row in the tables compiled into the tool.
std::string catalogueResolver(std::string_view className, InstanceRef& ref) {
  // A null block is refused at once, so checkRun() may dereference the block of an accepted
  // instance.
  ref.block = findBlock(className);
  return ref.block == nullptr ? unknownClass(className) : std::string();
}

// Reports every set of instances that would write one design file; false when there is one.
bool designNamesAreDistinct(const RunInput& input, Reporter& reporter) {
  // The return type is spelled out to give references; a deduced pair would copy the whole file
  // and instance.
  const auto instanceOf = [&](size_t i) -> std::pair<const ScannedFile&, const InstanceText&> {
    const InstanceRef& ref = input.instances[i];
    return {input.files[ref.file], input.files[ref.file].instances[ref.index]};
  };
  // Compares the names made by designNameFrom(), not the names as written, because files would
  // clash on the former. Instances without a name are left out.
  const auto groups = equalKeyGroups(input.instances.size(), [&](size_t i) -> std::optional<std::string> {
    const auto [file, instance] = instanceOf(i);
    if (!instance.hasName) return std::nullopt;
    return designNameFrom(file.nameOf(instance));
  });
  for (const std::vector<size_t>& group : groups)
    for (const size_t i : group) {
      const auto [file, instance] = instanceOf(i);
      // Each member of a group gets its own line, so the user sees every place where the name
      // occurs.
      reporter.instance({instanceLabel(file, instance), Outcome::Refused,
                         "design name " + printable(designNameFrom(file.nameOf(instance))) +
                             " is shared by " + std::to_string(group.size()) +
                             " instances, whose design files would overwrite each other"});
    }
  return groups.empty();
}

// Reads every FILE and checks every instance before anything is synthesised.
std::optional<RunInput> load(const Options& options, const ClassResolver& resolve,
                             Reporter& reporter) {
  RunInput input;
  input.files.resize(options.files.size());
  bool accepted = true;
  size_t total = 0;
  for (size_t f = 0; f < options.files.size(); ++f) {
    // readFile() stands left of && so that the remaining files are still read after a failure and
    // their faults told in the same run.
    accepted = readFile(options.files[f], input.files[f], reporter) && accepted;
    // A file that failed counts 0 here, because scanFile() empties it and a file that could not be
    // opened has no instances.
    total += input.files[f].instances.size();
  }
  input.instances.reserve(accepted ? total : 0);
  // Starts after the reading loop has gone through the files, so faults of files are told before
  // those of instances.
  for (size_t f = 0; f < input.files.size(); ++f) {
    const ScannedFile& file = input.files[f];
    for (size_t i = 0; i < file.instances.size(); ++i) {
      InstanceRef ref{f, i};
      const InstanceText& instance = file.instances[i];
      // Called even when the run is already lost, to show further refusals. It also fills in
      // `ref`, which therefore has to be checked before it is stored.
      const std::string why = refusal(file, instance, resolve, ref);
      if (!why.empty()) {
        reporter.instance({instanceLabel(file, instance), Outcome::Refused, why});
        accepted = false;
      } else if (accepted) {
        input.instances.push_back(ref);
      }
    }
  }
  // Shared names are looked for only when nothing was refused, as input.instances is complete only
  // then. The test also skips the work once the run is lost.
  accepted = accepted && designNamesAreDistinct(input, reporter);
  // Comes before both returns, so hidden fault lines are counted out whether or not the input is
  // accepted.
  reporter.flushProblems();
  if (!accepted) return std::nullopt;
  return input;
}

// The output of one FILE: its bytes with the insertions, or its descriptions re-serialised.
void writeFile(const ScannedFile& file, const RenderedPieces& rendered, size_t firstInstance,
               OutputStyle style, Output& output) {
  // Turns a file's own instance index into the run's: with 2 instances in the first file, instance
  // 1 of the second is rendered[2 + 1].
  const auto piece = [&](size_t i) { return rendered[firstInstance + i]; };
  // In this style a piece is the text to insert; in the other two it is the whole description.
  if (style == OutputStyle::AsWritten)
    return spliceFile(file, piece, [&](std::string_view bytes) { output.write(bytes); });
  const bool pretty = style == OutputStyle::Pretty;
  for (const JsonText& text : file.texts) {
    if (!text.isArray) {
      // A root that is not an array is one instance, so a single piece makes up the text.
      output.write(piece(text.firstInstance));
      output.write("\n");
      continue;
    }
    // An empty array is written as [] in both styles. Pretty output puts the elements on lines of
    // their own, indented by two spaces.
    output.write(text.instanceCount == 0 ? "[" : pretty ? "[\n  " : "[");
    for (size_t i = text.firstInstance; i < text.firstInstance + text.instanceCount; ++i) {
      if (i > text.firstInstance) output.write(pretty ? ",\n  " : ",");
      std::string_view lines = piece(i);
      // Adds two spaces after each newline so that the lines of a piece line up inside the array.
      // JSON strings hold newlines escaped, so the ones found here are layout. Compact output
      // skips the loop.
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
  // The width has to be known before the first row is written. With a longest name of 5, a name of
  // 2 is followed by 5 spaces: 3 to fill the column and 2 between columns.
  size_t width = 0;
  for (const auto& [className, entryName] : registry) width = std::max(width, className.size());
  for (const auto& [className, entryName] : registry)
    text += className + std::string(width - className.size() + 2, ' ') + entryName + '\n';
}

// A bare file name is a file here, not a name for the loader to search its library path for.
std::string asPath(const std::string& path) {
  // dlopen() searches the library path for a name without a slash; "./" in front of "x.so" makes
  // it the file in the current directory.
  return path.find('/') == std::string::npos ? "./" + path : path;
}

// The page shows each class's parameters with their kinds and starting values, from the same
// tables as --describe; a parameter of two lists (the FFT's) is shown once.
void describeClasses(RunReport& report) {
  for (const CatalogueEntry& entry : catalogue()) {
    std::vector<ParameterKind> kinds;
    for (const ParameterList& list : describeBlock(entry).lists)
      for (const ParameterDescription& parameter : list.params) {
        // Same list and same name together make a repeat; a name used in two differently named
        // lists is shown for both.
        const bool shown = std::any_of(kinds.begin(), kinds.end(), [&](const ParameterKind& k) {
          return k.list == list.list && k.name == parameter.name;
        });
        if (shown) continue;
        kinds.push_back({std::string(parameter.name), std::string(list.list),
                         std::string(kindOf(parameter.conversion)), startText(parameter)});
      }
    report.describe(std::string(entry.className), std::move(kinds));
  }
}

// --describe and --schema: from the tables compiled in, without loading the plug-in.
int printAbout(const Options& options, Reporter& reporter) {
  std::vector<const CatalogueEntry*> classes;
  if (options.files.empty()) {
    for (const CatalogueEntry& entry : catalogue()) classes.push_back(&entry);
  } else if (const CatalogueEntry* entry = findBlock(options.files.front())) {
    // parseOptions() let at most one operand through, so front() is the only class asked for.
    classes.push_back(entry);
  } else {
    reporter.error("unknown class " + printable(options.files.front()) +
                   " (morvalen-synth --list shows the classes)");
    return kUsageOrInputError;
  }
  std::string text;
  if (*options.about == "--schema") {
    // Without a class there is one schema for an instance of any class, not a sequence of single
    // schemas.
    text = options.files.empty() ? anyInstanceSchema() : instanceSchema(*classes.front());
  } else {
    for (const CatalogueEntry* entry : classes) {
      // A blank line between descriptions, none before the first.
      if (!text.empty()) text += '\n';
      text += describeText(describeBlock(*entry));
    }
  }
  try {
    Output(options.output).writeWhole(text);
  } catch (const std::runtime_error& error) {
    reporter.error(error.what());
    return kUsageOrInputError;
  }
  return kAllSynthesised;
}

// --check: the verdict of every instance, from the tables compiled in.
int checkRun(const Options& options, Reporter& reporter) {
  // Uses the compiled-in tables as resolver, so each accepted instance carries its block and no
  // entry point.
  const std::optional<RunInput> input = load(options, catalogueResolver, reporter);
  if (!input) return kUsageOrInputError;
  // The page is the one thing --check may write.
  std::optional<Output> reportOutput;
  std::optional<RunReport> runReport;
  try {
    if (options.report) {
      // Set up before the first check, so a destination that throws here ends the run before any
      // verdict is printed.
      reportOutput.emplace(options.report);
      // The classes are described first; the verdicts are added one by one in the loop below.
      runReport.emplace(RunFacts{.mode = "check",
                                 .version = MORVALEN_VERSION,
                                 .time = utcNow(),
                                 .plugin = "none: --check loads no plug-in",
                                 .flow = std::nullopt,
                                 .directory = ""},
                        *options.report);
      describeClasses(*runReport);
    }
  } catch (const std::runtime_error& error) {
    reporter.error(error.what());
    return kUsageOrInputError;
  }
  size_t readable = 0;
  for (const InstanceRef& ref : input->instances) {
    const ScannedFile& file = input->files[ref.file];
    // The pointer can be followed: catalogueResolver() refused the instances for which it was
    // null, and load() then gave no input.
    const InstanceReport report = check(file, file.instances[ref.index], *ref.block);
    if (report.outcome == Outcome::Readable) ++readable;
    reporter.instance(report);
    if (runReport) runReport->record(report, file, file.instances[ref.index]);
  }
  const size_t total = input->instances.size();
  reporter.note(std::to_string(readable) + " of " + std::to_string(total) +
                " instances read correctly");
  try {
    // The page is made after the loop because it needs each recorded verdict. reportOutput and
    // runReport are set together, so testing one is enough.
    if (reportOutput) reportOutput->writeWhole(runReport->page());
  } catch (const std::runtime_error& error) {
    reporter.error(error.what());
    return kUsageOrInputError;
  }
  // With no instances, as for an input of [], 0 equals 0 and the status is success.
  return readable == total ? kAllSynthesised : kSomeFailed;
}

// The order of the steps is part of the behaviour: load the plug-in, read and check the input, set
// up the destinations, change directory, synthesise, then write. Failures in the steps before
// synthesis return status 2 with nothing synthesised.
int run(const Options& options, Reporter& reporter) {
  if (options.about) return printAbout(options, reporter);
  if (options.check) return checkRun(options, reporter);
  // Only a path given by the user goes through asPath().
  const std::string pluginPath = options.plugin ? asPath(*options.plugin) : defaultPluginPath();
  // Declared outside the try block because the entry points kept in the instances, and the
  // resolver's reference, need the library loaded until the run is over.
  std::optional<PluginLibrary> plugin;
  Registry registry;
  try {
    plugin.emplace(pluginPath);
    registry = plugin->registry();
  } catch (const std::runtime_error& error) {
    reporter.error(std::string("cannot load the plug-in: ") + error.what());
    return kUsageOrInputError;
  }
  // Listing needs the registry alone and ends before any input is read; parseOptions() made sure
  // that no FILE was given.
  if (options.list) {
    std::string text;
    printRegistry(registry, text);
    return writeStandardOutput(text, reporter) ? kAllSynthesised : kUsageOrInputError;
  }

  std::optional<RunInput> input = load(options, pluginResolver(registry, *plugin), reporter);
  if (!input) return kUsageOrInputError;

  std::optional<Output> output;
  std::optional<Output> reportOutput;
  try {
    // Both destinations are constructed ahead of the synthesis, so one that throws costs no
    // finished work. The JSON destination is opened only once the pieces are ready.
    output.emplace(options.output);
    if (options.report) reportOutput.emplace(options.report);
  } catch (const std::runtime_error& error) {
    reporter.error(error.what());
    return kUsageOrInputError;
  }
  // Two results sent to one destination would spoil each other, so this is settled before anything
  // is synthesised.
  if (reportOutput && reportOutput->collidesWith(*output))
    return usageError(reporter, "--report and the output name the same destination");
  std::optional<RunReport> runReport;
  // Built after the plug-in is loaded, because the flow library's path is asked of what the
  // process has loaded by now.
  if (options.report)
    runReport.emplace(RunFacts{.version = MORVALEN_VERSION,
                               .time = utcNow(),
                               .plugin = pluginPath,
                               .flow = loadedLibraryPath("libmorvalen.so"),
                               .directory = options.directory.value_or("")},
                      *options.report);
  if (runReport) describeClasses(*runReport);
  // Has to come after the plug-in is loaded and the FILEs are read: their relative paths are meant
  // from the directory in which the program was started.
  if (options.directory && ::chdir(options.directory->c_str()) != 0) {
    reporter.error("cannot change to " + printable(*options.directory) + ": " +
                   std::strerror(errno));
    return kUsageOrInputError;
  }

  const SynthesisSettings settings{options.style, options.directory.value_or(""),
                                   plugin->flowFailure()};
  RenderedPieces rendered;
  std::string piece;
  size_t synthesised = 0;
  {
    // Lives for the loop alone: the closing brace ends the phase before the totals are told and
    // the output is written.
    const SynthesisPhase phase;
    for (const InstanceRef& ref : input->instances) {
      // Looked at between instances, so one under way is finished and counted.
      if (SynthesisPhase::interrupted()) break;
      const ScannedFile& file = input->files[ref.file];
      const InstanceReport report =
          synthesise(file, file.instances[ref.index], ref.entryPoint, settings, piece);
      if (report.outcome == Outcome::Synthesised) ++synthesised;
      reporter.instance(report);
      if (runReport) runReport->record(report, file, file.instances[ref.index], piece);
      // Added whatever the outcome was, to keep piece n with instance n; skipping a failed one
      // would shift the pieces after it.
      rendered.add(piece);
    }
  }
  const size_t total = input->instances.size();
  const size_t done = rendered.size();
  // Leaving the loop early is the one way to have fewer pieces than instances. An interrupt during
  // the last instance leaves nothing undone, and the output is then written as usual.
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
      writeFile(file, rendered, first, options.style, *output);
      // Moves on by the file's full instance count. This matches the pieces because load() accepts
      // either all instances or none.
      first += file.instances.size();
    }
    // Reached when each file has been written without an exception; a failed write goes to the
    // handler below and skips it.
    output->commit();
    // Written last, so a page that cannot be written gives status 2 although the JSON is already
    // committed.
    if (reportOutput) reportOutput->writeWhole(runReport->page());
  } catch (const std::runtime_error& error) {
    reporter.error(error.what());
    return kUsageOrInputError;
  }
  // Failed instances do not stop the run or its output; they show in the status. No instances at
  // all counts as success.
  return synthesised == total ? kAllSynthesised : kSomeFailed;
}

}  // namespace
}  // namespace morvalen::synth

int main(int argc, char** argv) {
  using namespace morvalen::synth;
  // Goes first, before anything opens a file: open() gives the lowest free number, so with a
  // standard descriptor closed a data file could end up as 0, 1 or 2.
  openClosedStandardDescriptors();
  catchEndingSignals();
  // Whether -q was given is unknown until the options are read, so this reporter is not quiet. It
  // also lives outside the try block, where the handlers can use it.
  Reporter reporter(false);
  try {
    int status = kAllSynthesised;
    const std::optional<Options> options = parseOptions(argc, argv, reporter, status);
    // A usage error has been reported by now and has set the status.
    if (!options) return status;
    if (options->help)
      return writeStandardOutput(kHelp, reporter) ? kAllSynthesised : kUsageOrInputError;
    if (options->version)
      return writeStandardOutput(std::string(kProgram) + " " + MORVALEN_VERSION + "\n", reporter)
                 ? kAllSynthesised
                 : kUsageOrInputError;
    // From here on the lines follow -q; this reporter starts its own count of fault lines.
    Reporter runReporter(options->quiet);
    return run(*options, runReporter);
  } catch (const std::bad_alloc&) {
    // std::bad_alloc is itself a std::exception, so its handler has to stand before the general
    // one. The message is a literal and needs no formatting when memory is short.
    reporter.error("out of memory");
  } catch (const std::exception& error) {
    reporter.error(printable(error.what()));
  }
  // Reached from the handlers alone, since the paths through the try block return by themselves.
  return kUsageOrInputError;
}
