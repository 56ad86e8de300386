// SPDX-License-Identifier: Apache-2.0
// getopt_long, driven by the table below: it is the one list of options, so the help, the
// parse and the names in messages cannot drift apart (and it needs no library beyond libc).
#include "cli/options.hpp"

#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "cli/mode_choice.hpp"
#include "cli/option_values.hpp"
#include "cli/parse_state.hpp"
#include "text/text.hpp"

namespace morvalen::synth {
namespace {

// Turns the command line into options and prints the help, both from one table of rows.
// parseOptions adds the environment's cache folder and hands over to parseArguments, which derives
// getopt_long's arrays from the table, finds the row of each code that comes back and lets the
// row's function write into a ParseState. The first error ends the scan. After it, --help and
// --version are settled first, and chooseMode judges the remaining combinations. getopt_long keeps
// its position in global variables, so two parses must not run at the same time.
struct OptionRow {
  char shortName;  // 0: long only
  // Its data() goes to getopt_long as a C string, so the view must cover text that ends in a null
  // character, as a whole literal does.
  std::string_view longName;
  const char* argument;  // shown in the help; null: the option takes none
  // One element for each printed line. helpText wraps nothing, so the breaks are made here by
  // hand.
  std::vector<std::string_view> help;
  // Receives a null value in a row without an argument. It reports a bad value through
  // state.error, which parseArguments reads after each call.
  std::function<void(ParseState& state, const char* value)> apply;
};

// The rows of the output's formats (other than the default), from their table.
std::vector<OptionRow> formatRows() {
  // The rows keep views of the name's and the help's characters, not copies, so the formats' table
  // has to outlive the option table, which is static. The style is captured by value.
  std::vector<OptionRow> rows;
  for (const OutputFormat& format : outputFormats())
    if (!format.option.empty())
      rows.push_back(
          {0,
           format.option,
           nullptr,
           {format.help},
           [style = format.style](ParseState& s, const char*) { chooseStyle(s, style); }});
  return rows;
}

// `rows` with the formats' rows after the row `after`, where the help shows them.
std::vector<OptionRow> withFormatsAfter(std::string_view after, std::vector<OptionRow> rows) {
  auto at = std::find_if(rows.begin(), rows.end(),
                         [&](const OptionRow& row) { return row.longName == after; });
  // Built before the insertion and kept apart from `rows`, so the iterator found above is still
  // valid when it is used.
  std::vector<OptionRow> formats = formatRows();
  // Without a row named `after`, the formats go to the end; the test also avoids stepping past
  // end(), which is undefined.
  rows.insert(at == rows.end() ? at : at + 1, formats.begin(), formats.end());
  return rows;
}

// Built once, at the first call, and not changed afterwards. Both matter: rowOf hands out pointers
// into it, getopt_long gets pointers to its names, and a long-only option's code is its place in
// it. A new option needs only a row here, plus a check in chooseMode if it does not go with every
// mode.
const std::vector<OptionRow>& optionTable() {
  static const std::vector<OptionRow> table = withFormatsAfter(
      "shard",
      {
          {'o',
           "output",
           "FILE",
           {"write the JSON to FILE: a regular file is replaced whole once the",
            "synthesis is done, keeping its mode (a symbolic link: the file it names);",
            "a device or FIFO is written directly; - is standard output"},
           [](ParseState& s, const char* v) { s.options.output = v; }},
          {'C',
           "directory",
           "DIR",
           {"run the synthesis in DIR, where the flow writes its design files"},
           [](ParseState& s, const char* v) { s.options.directory = v; }},
          {'j',
           "jobs",
           "N",
           {"synthesise N instances at once, each in a worker process of its own",
            "(default: one per processor this process may use, at most 256); with",
            "-j 1 too, no flow runs in morvalen-synth's own process"},
           chooseJobs},
          {0,
           "timeout",
           "SECONDS",
           {"stop the flow of an instance that takes longer than SECONDS (a fraction",
            "allowed), with everything it started, and fail that instance; default:", "no limit"},
           chooseTimeout},
          {0,
           "cache",
           "DIR",
           {"keep each synthesised instance's result (its \"synth_info\", the files",
            "its flow wrote, what the flow printed) in the cache folder DIR, made if",
            "missing, and take it from there, with no flow call, when the same",
            "instance is synthesised again with the same plug-in, flow and salt;",
            "default: $MORVALEN_CACHE when set, else no cache"},
           [](ParseState& s, const char* v) { s.options.cache = v; }},
          {0,
           "cache-max-size",
           "SIZE",
           {"keep the cache within SIZE bytes (a K, M, G or T after the number: powers",
            "of 1024), removing the results used least recently; default: 5G"},
           chooseCacheSize},
          {0,
           "cache-salt",
           "TEXT",
           {"add TEXT to every key of the cache: change it when what the flow's",
            "results depend on beyond its library changed (its tools, licences or",
            "environment), so that no older result is taken"},
           [](ParseState& s, const char* v) { s.options.cacheSalt = v; }},
          {0,
           "shard",
           "K/N",
           {"synthesise only share K of N and keep the results in the cache (needs a",
            "cache), writing no JSON and no page; instance I, counted from 0 over",
            "every FILE, is in share I mod N + 1, unless --shard-plan splits them by",
            "time; exit status 0 once the whole share was synthesised; a later run",
            "of the same FILEs with the cache and without --shard writes the output,",
            "calling no flow for what the shards kept"},
           chooseShard},
          {0,
           "shard-plan",
           "FILE",
           {"with --shard, split the shares by the blocks' last flow times in FILE,",
            "so that each share is expected to take as long as the others: when FILE",
            "is missing, the first shard to start writes it from the cache's history,",
            "and every shard of the run reads the same (give each run of shards a",
            "FILE of its own, as the Slurm script does); blocks without a time count",
            "as the mean of those with one, and without any time, by place"},
           [](ParseState& s, const char* v) { s.options.shardPlan = v; }},
          {0,
           "memory",
           "SIZE",
           {"start a block only while the blocks running are expected to take at most",
            "SIZE bytes of memory together (a K, M, G or T after the number: powers",
            "of 1024), each as much as its last synthesis took, one without a history",
            "as the largest seen; one block always runs; default: the memory",
            "available when the run starts"},
           chooseMemory},
          {0,
           "log",
           "FILE",
           {"append to FILE a line of JSON with the run's settings, then one for each",
            "instance: its names, start, end, seconds, peak memory, worker, outcome",
            "and cause, whether it came from the cache and its key"},
           [](ParseState& s, const char* v) { s.options.log = v; }},
          {0,
           "stats",
           nullptr,
           {"print the slowest and the largest blocks of FILE, a --log or a history,",
            "or of the history of the run's folder (-C) or of the cache (--cache)"},
           [](ParseState& s, const char*) { s.stats = true; }},
          {'v',
           "verbose",
           nullptr,
           {"print the line of every instance also when every one came from the cache"},
           [](ParseState& s, const char*) { s.options.verbose = true; }},
          {0,
           "plugin",
           "PATH",
           {"load the plug-in at PATH instead of the one beside morvalen-synth"},
           [](ParseState& s, const char* v) { s.options.plugin = v; }},
          {0,
           "report",
           "FILE",
           {"also write FILE, one self-contained HTML page about the run and its",
            "instances, the way -o writes its FILE"},
           [](ParseState& s, const char* v) { s.options.report = v; }},
          {0,
           "format",
           "FORMAT",
           {"tell of each instance as FORMAT: text, its line on standard error (the",
            "default); json, a JSON object on a line of its own on standard output",
            "(file, text, index, instance_name, verdict or outcome, reason,",
            "design_name, a synthesis's design_files, log_file, cached and",
            "why_again, warnings with path, code and message), the output of a",
            "synthesis then going to -o FILE"},
           chooseFormat},
          {'q',
           "quiet",
           nullptr,
           {"no line per instance that succeeds (a failed instance's line still",
            "shows), and no progress line"},
           [](ParseState& s, const char*) { s.options.quiet = true; }},
          {0,
           "check",
           nullptr,
           {"only check each instance, with the plug-in's tables compiled into",
            "morvalen-synth, through everything short of the flow: a line per",
            "instance says whether it reads correctly or why not; no plug-in or flow",
            "is loaded and nothing is written"},
           [](ParseState& s, const char*) { s.check = true; }},
          {0,
           "strict",
           nullptr,
           {"count every warning as an error: an instance with one is not",
            "synthesised (its entry point is not called), nor does it read correctly",
            "with --check"},
           [](ParseState& s, const char*) { s.options.strict = true; }},
          {0,
           "list",
           nullptr,
           {"print the classes the plug-in synthesises and their entry points"},
           [](ParseState& s, const char*) { s.list = true; }},
          {0,
           "describe",
           nullptr,
           {"print what CLASS (or every class) reads: its parameters, their kinds,",
            "starting values, the design members they set, their meanings and the",
            "warnings about them, and what it fixes"},
           [](ParseState& s, const char*) { chooseAbout(s, Mode::Describe); }},
          {0,
           "schema",
           nullptr,
           {"print the JSON Schema of a description of CLASS (or of any class)"},
           [](ParseState& s, const char*) { chooseAbout(s, Mode::Schema); }},
          {'h',
           "help",
           nullptr,
           {"print this help and exit"},
           [](ParseState& s, const char*) { s.help = true; }},
          {0,
           "version",
           nullptr,
           {"print the version and exit"},
           [](ParseState& s, const char*) { s.version = true; }},
      });
  return table;
}

// A raw string, printed exactly as it is laid out here. It ends with the "Options:" heading and a
// line break, so that the table's rows can follow directly.
constexpr std::string_view kHelpHead = R"(Usage: morvalen-synth [options] FILE...
       morvalen-synth --check FILE...
       morvalen-synth --describe [CLASS] | --schema [CLASS] [-o FILE]
       morvalen-synth --stats [FILE]

Synthesises IP-block instances through the plug-in libmorvalen_ip.so, as the design tool does.
Each FILE ("-" for standard input, once) holds JSON texts, one after another: each an instance
description (a JSON object) or an array of them, synthesised in order. The input, with the
"synth_info" of each synthesised instance inserted before its closing brace and nothing else
changed, is written to standard output. One line per instance on standard error tells what
happened, and for an instance that is not synthesised, why: the parameter to fix, or the flow's
reason. A line names the instance by its FILE, "#N" for the N-th JSON text of the file from the
second on, "[I]" for its place in an array, and its "instance_name". A "warning:" line after it
tells what the reading rules quietly make of a value (a number whose tail is ignored, a factor
the block fixes, taps that do not fit the block, ...); warnings change nothing unless --strict.

Each instance is synthesised in a worker process, several at once (-j): an instance whose flow
crashes, exits or hangs fails alone, and the output is the same for any number of workers.
Whatever the flow prints for an instance is kept in morvalen-logs/DESIGN.txt below the folder
the flow runs in (-C), and a failed instance's line quotes its last lines. On a terminal, a line
below the others shows the progress.

With a cache (--cache), an instance synthesised again with the same plug-in, flow and salt is
not given to the flow: its files, its log, its lines and its output are restored as its first
synthesis made them. The description counts as the plug-in reads it, so that one that differs
only in what the plug-in ignores is the same instance. With --shard, several runs (on several
machines sharing the cache folder) each synthesise a share, and a last run writes the output.
A miss says why the cache did not have it, a hit that it came from the cache, and a run whose
every instance came from the cache says only that, unless -v.

Each block's last flow time and peak memory are kept by its design name in .morvalen-history,
in the folder the flow runs in, or in the cache folder with a cache: the blocks known to take
longest start first, and the blocks running at once are expected to fit in --memory.

Options:
)";

// The line break right after the opening parenthesis is part of the text: it leaves an empty line
// between the last option and this section.
constexpr std::string_view kHelpTail = R"(
Exit status:
  0    every instance was synthesised
  1    at least one instance was not (the others are still synthesised and written)
  2    a usage error, an unreadable file, a JSON syntax error, text that is not UTF-8, input
       nested deeper than 512 levels, a description without a string "class_name" or of a
       class the plug-in does not hold, two instances with one design name, a plug-in that
       cannot be loaded, a cache folder that cannot be used, output that cannot be written,
       or memory exhausted; nothing is synthesised in these cases, except when the output or
       memory fails
  130  interrupted (SIGINT): no other instance started, those under synthesis had a second to
       finish before their workers were killed, and nothing was written; SIGTERM and the
       other ending signals do the same, then end morvalen-synth as their default does (143
       in the shell for SIGTERM)
With --check: 0 when every instance reads correctly, 1 when one would be refused or raise a
conversion error, 2 as above. With --shard, 0 and 1 tell of the instances of its share. With
--strict, an instance with a warning counts as not synthesised (not read correctly); without
it, warnings never change the exit status. A result that cannot be kept in the cache is a
warning; it never changes the exit status.
)";

// The width of the options' part of a help line. With the two spaces required after it, an option
// may take 21 characters: "  -C, --directory DIR" just fits, while "      --timeout SECONDS" has
// 23 and gets its help below.
constexpr size_t kHelpColumn = 23;

// getopt_long's code of a row: its letter, or 256 and up for a long-only option.
int codeOf(const OptionRow& row, size_t at) {
  // Starting at 256 keeps these codes apart from the letters and from the ':' and '?' that
  // getopt_long returns for errors. --timeout, the fourth row, is at index 3 and so has code 259.
  return row.shortName != 0 ? row.shortName : 256 + static_cast<int>(at);
}

// Answers null for a code that no row has. That is how '?' is recognised as an error: no row uses
// it as its letter, and the codes of long-only options lie above it.
const OptionRow* rowOf(int code) {
  const auto& table = optionTable();
  for (size_t at = 0; at < table.size(); ++at)
    if (codeOf(table[at], at) == code) return &table[at];
  return nullptr;
}

// "-o/--output" for an option with a letter, "--plugin" for one without.
// Appended piece by piece: a literal + a temporary string draws a false -Wrestrict at -O3.
std::string nameOf(const OptionRow& row) {
  std::string name;
  if (row.shortName != 0) ((name += '-') += row.shortName) += '/';
  return (name += "--") += row.longName;
}

// "-x" for an option letter.
std::string letterOption(char letter) {
  // Appended to a named string for the same reason as in nameOf.
  std::string name = "-";
  return name += letter;
}

}  // namespace

// The only place here that reads the environment, so that parseArguments depends on nothing but
// what it is given. argv must start with the program's name, as the words are taken from the one
// after it.
ParsedOptions parseOptions(int argc, char** argv) {
  std::optional<std::string> environmentCache;
  // An empty MORVALEN_CACHE counts as unset, so it does not name a cache folder.
  if (const char* folder = std::getenv("MORVALEN_CACHE"); folder != nullptr && *folder != '\0')
    environmentCache = folder;
  return parseArguments(std::vector<std::string>(argv + 1, argv + argc), environmentCache);
}

// Answers either options or an error message: the options are absent exactly when a message is
// returned.
ParsedOptions parseArguments(const std::vector<std::string>& arguments,
                             const std::optional<std::string>& environmentCache) {
  // getopt_long reorders the words it is given: copies of them, the program's name first.
  std::vector<std::string> words{"morvalen-synth"};
  // All the words must be in place before the pointers below are taken: adding one later could
  // move the strings and leave argv dangling.
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  // Closes the list with a null pointer, as in main's own argv; argc below does not count it.
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  const auto& table = optionTable();
  std::vector<option> longOptions;
  // The leading colon makes getopt_long answer ':' for a missing value, which would otherwise come
  // back as '?' like an unknown option. With the present table the string becomes ":o:C:j:vqh", a
  // colon after a letter marking an option with a value.
  std::string shortOptions = ":";
  for (size_t at = 0; at < table.size(); ++at) {
    const OptionRow& row = table[at];
    // With a null flag pointer, getopt_long returns the last member, the row's code, so "-o" and
    // "--output" arrive as the same code.
    longOptions.push_back({row.longName.data(), row.argument ? required_argument : no_argument,
                           nullptr, codeOf(row, at)});
    if (row.shortName != 0) (shortOptions += row.shortName) += row.argument ? ":" : "";
  }
  // getopt_long finds the end of the array by this row of zeros.
  longOptions.push_back({nullptr, 0, nullptr, 0});

  ParseState state;
  state.environmentCache = environmentCache;
  // Silences getopt_long's own messages; the errors are worded below and returned to the caller.
  opterr = 0;
  // Zero rather than 1 makes glibc also reset its hidden state, such as its place inside a group
  // of letters like -qv. Without this, a second parse in the same process would go on from where
  // the first ended.
  optind = 0;  // a fresh scan
  for (int code; (code = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(),
                                     nullptr)) != -1;) {
    // For a missing value the code is only ':', and optopt holds the code of the option concerned;
    // that code came from the table, so a row is found and may be dereferenced below.
    const OptionRow* row = rowOf(code == ':' ? optopt : code);
    if (code == ':' || (row != nullptr && optarg != nullptr && *optarg == '\0'))
      return {std::nullopt, "option " + nameOf(*row) + " needs a value"};
    // No row means getopt_long answered '?'. For an unknown long name it leaves 0 in optopt, for
    // an unknown letter the letter itself, and no code of the table is 0.
    if (row == nullptr) {
      const std::string_view word = argv[static_cast<size_t>(optind) - 1];
      const OptionRow* known = optopt != 0 ? rowOf(optopt) : nullptr;
      std::string message = "unknown option ";
      message += word.starts_with("--") || optopt == 0 ? printable(word)
                 : known != nullptr                    ? nameOf(*known)
                                                       : letterOption(static_cast<char>(optopt));
      return {std::nullopt, message};
    }
    // optarg is null for an option without a value. Options are applied in the order they were
    // typed, so for a plain setter such as -C the last one given wins.
    row->apply(state, optarg);
    // Checked after every option, so the message is about the first one at fault and a later
    // option cannot overwrite it.
    if (!state.error.empty()) return {std::nullopt, state.error};
  }
  // By now getopt_long has moved the words that are not options behind the others, so "a.json -q
  // b.json" leaves a.json and b.json from optind on, in their order. A lone "-" is such a word
  // too, and stays among the files as standard input.
  state.options.files.assign(argv.begin() + optind, argv.begin() + argc);
  // Skips chooseMode, so --help works without a FILE and next to options that exclude each other;
  // with both flags, the help wins. A bad value or an unknown option has already returned an error
  // from the loop, even if --help came before it.
  if (state.help || state.version) {
    state.options.mode = state.help ? Mode::Help : Mode::Version;
    return {state.options, {}};
  }
  // Must come after the files are assigned, since several of its checks count them. It also sets
  // the mode and may fill in the cache, so state.options is complete only once it returns an empty
  // string.
  std::string conflict = chooseMode(state);
  if (!conflict.empty()) return {std::nullopt, conflict};
  return {state.options, {}};
}

std::string helpText() {
  std::string help(kHelpHead);
  for (const OptionRow& row : optionTable()) {
    // Both branches below bring this to six characters, "  -o, " or six spaces, so the long names
    // line up.
    std::string start = "  ";
    if (row.shortName != 0)
      ((start += '-') += row.shortName) += ", ";
    else
      start += "    ";
    (start += "--") += row.longName;
    if (row.argument != nullptr) (start += ' ') += row.argument;
    // An option too long for the column has its help below it.
    if (start.size() + 2 > kHelpColumn) {
      (help += start) += '\n';
      // Emptied, so that the padding below turns it into a blank margin for the first line of
      // help.
      start.clear();
    }
    // Only ever lengthens: what is left here has at most 21 characters, so at least two spaces
    // separate the option from its help.
    start.resize(kHelpColumn, ' ');
    // The first line follows the option itself, the others a margin of the same width. A row with
    // an empty help list would print nothing of an option that fits the column, so each row needs
    // at least one line.
    for (size_t line = 0; line < row.help.size(); ++line)
      ((help += line == 0 ? start : std::string(kHelpColumn, ' ')) += row.help[line]) += '\n';
  }
  return help += kHelpTail;
}

}  // namespace morvalen::synth
