// SPDX-License-Identifier: Apache-2.0
// The option table, as a library: one table of argument lists, each with the options it gives
// or the usage error it is (the command line adds the --help hint, checked once in test_cli).
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/options.hpp"

namespace morvalen::synth {
namespace {

// Runs a table of argument lists through parseArguments and compares the outcome of each with one
// line of text. shown flattens the parsed options to that line, starting with the word modeName
// gives, and a usage error becomes "error: " and its message, so success and failure share one
// string comparison. The shared message texts are strings built at start-up in the order they
// stand here, so they must stay above kRows, which joins them into its rows. The help text is
// checked apart, by searching it for a hand-kept list of option names.
std::string modeName(Mode mode) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point at a
  // Mode added without a word here.
  switch (mode) {
    case Mode::Synthesis: return "synthesis";
    case Mode::Check: return "check";
    case Mode::List: return "list";
    case Mode::Describe: return "describe";
    case Mode::Schema: return "schema";
    case Mode::Stats: return "stats";
    case Mode::Help: return "help";
    case Mode::Version: return "version";
  }
  // Reached when the value matches no case. No row expects a line starting with "?", so such a
  // mode fails its row instead of passing unseen.
  return "?";
}

// The options as one line: the mode, then what is set, in the table's order.
std::string shown(const Options& options) {
  // The mode is printed even when nothing else is set, so a bare --list gives just "list".
  std::string line = modeName(options.mode);
  // Options that hold text or a number go through this one helper. An absent value adds nothing,
  // which is how a row proves that an option was left unset.
  const auto add = [&](const std::string& name, const std::optional<std::string>& value) {
    // A value that is present but empty prints the name alone, so it stays distinct from an absent
    // one: "out.json" gives " -o=out.json", an empty string gives " -o".
    if (value) ((line += ' ') += name) += value->empty() ? "" : "=" + *value;
  };
  // Files come straight after the mode, in their own order, wherever they stood among the
  // arguments.
  for (const std::string& file : options.files) (line += ' ') += file;
  add("-o", options.output);
  add("-C", options.directory);
  // Numbers are turned into text inside an optional, so that an unset count still reaches add as
  // absent and not as "0".
  add("-j", options.jobs ? std::optional(std::to_string(*options.jobs)) : std::nullopt);
  // The name here is not the option's own, because the unit differs: --timeout takes seconds and
  // the line shows milliseconds. 2.5 becomes 2500, and 0.0001, a tenth of a millisecond, is
  // expected as 1, since 0 would no longer be a time above 0.
  add("--timeout-ms", options.timeout ? std::optional(std::to_string(options.timeout->count()))
                                      : std::nullopt);
  // A folder from the option and one from the environment print alike. The rows tell them apart by
  // value: "mine" on the command line wins over "env".
  add("--cache", options.cache);
  // Printed in bytes after the suffix is applied: 2G is 2 x 1024 x 1024 x 1024, so 2147483648.
  add("--cache-max-size", options.cacheMaxSize
                              ? std::optional(std::to_string(*options.cacheMaxSize))
                              : std::nullopt);
  add("--cache-salt", options.cacheSalt);
  // The index is printed as stored, so the row for 2/8 also fixes that shares count from 1 in the
  // options, with no shift to 0.
  add("--shard", options.shard ? std::optional(std::to_string(options.shard->index) + "/" +
                                               std::to_string(options.shard->count))
                               : std::nullopt);
  add("--shard-plan", options.shardPlan);
  // Bytes again: 16G shows as 17179869184.
  add("--memory", options.memory ? std::optional(std::to_string(*options.memory)) : std::nullopt);
  add("--log", options.log);
  if (options.verbose) line += " -v";
  // A style other than these two prints nothing, so a row that names neither option expects no
  // style word.
  if (options.style == OutputStyle::Pretty) line += " --pretty";
  if (options.style == OutputStyle::Compact) line += " --compact";
  add("--plugin", options.plugin);
  add("--report", options.report);
  if (options.quiet) line += " -q";
  // Only JSON is shown. The row that gives --format=json and then --format=text expects no format
  // word, which proves that the later one wins.
  if (options.format == Format::Json) line += " --format=json";
  if (options.strict) line += " --strict";
  // The table sees no more than what was added above. A new field of Options needs its own step
  // here before a row can check it, and its place in the order becomes part of the expected texts.
  return line;
}

// One case of the table. The last member has a default, so most rows give just the arguments and
// the expected line.
struct Row {
  // The arguments alone, without the program's name in front.
  std::vector<std::string> arguments;
  std::string expected;  // shown(options), or "error: " and the usage error
  // Handed to parseArguments as its second argument, so a row states the environment's cache
  // folder itself. Left out, it means that there is none.
  std::optional<std::string> environmentCache = std::nullopt;
};

// Ends in "not " so that a row can append the refused text in quotes, as in kShare + "\"4/3\"".
// kJobs, kTimeout and kMemory work the same way.
const std::string kShare =
    "error: --shard takes K/N, share K of N shares, with K from 1 to N (as in 2/8), not ";
// The rows try both sides of the range: 1 and 256 are accepted, 0 and 257 are refused.
const std::string kJobs = "error: -j/--jobs takes a number of instances from 1 to 256, not ";
// The upper bound is tried with 1000000001, one above it. Forms such as 1e3, inf and 5s are
// refused too, so only plain decimal numbers pass.
const std::string kTimeout =
    "error: --timeout takes a number of seconds above 0 (at most 1000000000), not ";
// Starts with a space and has no "error: ", because the option's name goes in front: "error:
// --shard" + kNeedsCache.
const std::string kNeedsCache = " needs a cache: --cache DIR, or MORVALEN_CACHE in the environment";
const std::string kMemory =
    "error: --memory takes a size above 0, in bytes or with K, M, G or T after the number "
    "(powers of 1024, as in 16G), not ";
// A whole message, used as it stands by the row with -o and the row with --report.
const std::string kShardOutput =
    "error: --shard writes no output (a run without it writes the output from the cache): it "
    "takes no -o/--output or --report";

// Expected lines follow the order in shown, not the order of the arguments: -j 1 --timeout 2.5 -q
// -o out.json in.json is expected as "synthesis in.json -o=out.json -j=1 --timeout-ms=2500 -q".
// The third value of a row, where given, is the environment's cache folder. The rows with "env"
// show that it serves a synthesis, or --stats without a FILE, and is ignored by --check and
// --list.
const Row kRows[] = {
    // What each mode takes.
    {{"a.json"}, "synthesis a.json"},
    {{"-", "b.json"}, "synthesis - b.json"},
    {{"a.json", "-o", "out.json", "-Cwork", "--report=page.html", "-q", "--strict", "--pretty"},
     "synthesis a.json -o=out.json -C=work --pretty --report=page.html -q --strict"},
    {{"-j", "1", "--timeout", "2.5", "-q", "-o", "out.json", "in.json"},
     "synthesis in.json -o=out.json -j=1 --timeout-ms=2500 -q"},
    {{"--timeout", "0.0001", "a.json"}, "synthesis a.json --timeout-ms=1"},
    {{"--jobs=256", "--compact", "--plugin", "x.so", "a.json"},
     "synthesis a.json -j=256 --compact --plugin=x.so"},
    {{"--check", "--strict", "--report", "p.html", "a.json"}, "check a.json --report=p.html --strict"},
    {{"--list"}, "list"},
    {{"--list", "-o", "classes.txt", "--plugin", "x.so"}, "list -o=classes.txt --plugin=x.so"},
    {{"--describe"}, "describe"},
    {{"--describe", "FirSrSym"}, "describe FirSrSym"},
    {{"--schema", "MatrixMult", "-o", "s.json"}, "schema MatrixMult -o=s.json"},
    {{"--help", "a.json"}, "help a.json"},
    {{"a.json", "--version"}, "version a.json"},
    {{"--check", "--format", "json", "a.json"}, "check a.json --format=json"},
    {{"--format=json", "--format=text", "-o", "o.json", "a.json"}, "synthesis a.json -o=o.json"},
    {{"--format", "xml", "a.json"}, "error: --format takes text or json, not \"xml\""},
    {{"--list", "--format", "json"}, "error: --list tells of no instance: it takes no --format"},
    {{"--schema", "--format", "text"},
     "error: --schema tells of no instance: it takes no --format"},
    // The cache, from the option or the environment (a synthesis only).
    {{"--cache", "c", "--cache-max-size", "2G", "--cache-salt", "s", "a.json"},
     "synthesis a.json --cache=c --cache-max-size=2147483648 --cache-salt=s"},
    {{"a.json"}, "synthesis a.json --cache=env", "env"},
    {{"--cache", "mine", "a.json"}, "synthesis a.json --cache=mine", "env"},
    {{"--shard", "2/8", "a.json"}, "synthesis a.json --cache=env --shard=2/8", "env"},
    {{"--check", "a.json"}, "check a.json", "env"},
    {{"--list"}, "list", "env"},
    // Usage errors: unknown options, missing values, FILEs.
    {{}, "error: no FILE given (use - for standard input)"},
    {{"--bogus", "a.json"}, "error: unknown option --bogus"},
    {{"-x", "a.json"}, "error: unknown option -x"},
    {{"--list=x"}, "error: unknown option --list=x"},
    {{"a.json", "-o"}, "error: option -o/--output needs a value"},
    {{"--output=", "a.json"}, "error: option -o/--output needs a value"},
    {{"in.json", "-j"}, "error: option -j/--jobs needs a value"},
    {{"--cache", "", "a.json"}, "error: option --cache needs a value"},
    {{"-", "-"}, "error: standard input (-) given more than once"},
    // Options that exclude each other, or that a mode does not take.
    {{"--pretty", "--compact", "a.json"}, "error: --pretty and --compact exclude each other"},
    {{"--list", "a.json"}, "error: --list takes no FILE"},
    {{"--check"}, "error: no FILE given (use - for standard input)"},
    {{"--check", "-o", "out.json", "a.json"},
     "error: --check loads no plug-in and writes nothing: it takes no --list, -o, -C, --plugin, "
     "--pretty or --compact"},
    {{"--check", "--plugin", "x.so", "a.json"},
     "error: --check loads no plug-in and writes nothing: it takes no --list, -o, -C, --plugin, "
     "--pretty or --compact"},
    {{"--check", "--describe"}, "error: --check and --describe exclude each other"},
    {{"--describe", "A", "B"}, "error: --describe takes at most one CLASS"},
    {{"--describe", "--schema"}, "error: --describe and --schema exclude each other"},
    {{"--schema", "--list"}, "error: --schema and --list exclude each other"},
    {{"--describe", "--strict"}, "error: --describe reads no instance: it takes no --strict"},
    {{"--list", "--report", "p.html"}, "error: --list writes no page: it takes no --report"},
    // -j and --timeout take numbers in range, and only for a synthesis.
    {{"-j", "0", "in.json"}, kJobs + "\"0\""},
    {{"-j", "two", "in.json"}, kJobs + "\"two\""},
    {{"-j2x", "in.json"}, kJobs + "\"2x\""},
    {{"--jobs=257", "in.json"}, kJobs + "\"257\""},
    {{"--jobs=-1", "in.json"}, kJobs + "\"-1\""},
    {{"--timeout", "0", "in.json"}, kTimeout + "\"0\""},
    {{"--timeout", "-2", "in.json"}, kTimeout + "\"-2\""},
    {{"--timeout", "1e3", "in.json"}, kTimeout + "\"1e3\""},
    {{"--timeout", "inf", "in.json"}, kTimeout + "\"inf\""},
    {{"--timeout", "5s", "in.json"}, kTimeout + "\"5s\""},
    {{"--timeout", "1000000001", "in.json"}, kTimeout + "\"1000000001\""},
    {{"--check", "-j", "2", "in.json"},
     "error: --check runs no flow: it takes no -j/--jobs or --timeout"},
    {{"--list", "--timeout", "1"}, "error: --list runs no flow: it takes no -j/--jobs or --timeout"},
    {{"--describe", "-j", "1"},
     "error: --describe runs no flow: it takes no -j/--jobs or --timeout"},
    // Shares that are not K/N with K from 1 to N, and cache options that cannot be done.
    {{"--shard", "4/3", "in.json"}, kShare + "\"4/3\""},
    {{"--shard", "0/3", "in.json"}, kShare + "\"0/3\""},
    {{"--shard", "1/0", "in.json"}, kShare + "\"1/0\""},
    {{"--shard", "text", "in.json"}, kShare + "\"text\""},
    {{"--shard", "1/3x", "in.json"}, kShare + "\"1/3x\""},
    {{"--shard", "-1/3", "in.json"}, kShare + "\"-1/3\""},
    {{"--shard", "1/", "in.json"}, kShare + "\"1/\""},
    {{"--shard", "/3", "in.json"}, kShare + "\"/3\""},
    {{"--shard", "1 /3", "in.json"}, kShare + "\"1 /3\""},
    {{"--shard=99999999999/99999999999", "in.json"}, kShare + "\"99999999999/99999999999\""},
    {{"--shard", "1/2", "in.json"}, "error: --shard" + kNeedsCache},
    {{"--cache-salt", "x", "in.json"}, "error: --cache-salt" + kNeedsCache},
    {{"--cache-max-size", "1G", "in.json"}, "error: --cache-max-size" + kNeedsCache},
    {{"--cache", "cache", "--shard", "1/2", "-o", "out.json", "in.json"}, kShardOutput},
    {{"--cache", "cache", "--shard", "1/2", "--report", "page.html", "in.json"}, kShardOutput},
    {{"--cache", "cache", "--cache-max-size", "0", "in.json"},
     "error: --cache-max-size: invalid cache size \"0\": a cache of no bytes keeps nothing"},
    {{"--cache", "cache", "--cache-max-size", "12X", "in.json"},
     "error: --cache-max-size: invalid cache size \"12X\": expected a whole number of bytes, "
     "optionally followed by K, M, G or T (powers of 1024), as in 1048576, 500M, 2G"},
    {{"--check", "--cache", "cache", "in.json"},
     "error: --check keeps no results: it takes no --cache, --cache-max-size, --cache-salt or "
     "--shard"},
    {{"--list", "--shard", "1/2"},
     "error: --list keeps no results: it takes no --cache, --cache-max-size, --cache-salt or "
     "--shard"},
    // What the history gives: --memory, --log, -v, --shard-plan, --stats.
    {{"--memory", "16G", "--log", "l.jsonl", "-v", "a.json"},
     "synthesis a.json --memory=17179869184 --log=l.jsonl -v"},
    {{"--cache", "c", "--shard", "1/4", "--shard-plan", "p", "a.json"},
     "synthesis a.json --cache=c --shard=1/4 --shard-plan=p"},
    {{"--memory", "0", "a.json"}, kMemory + "\"0\""},
    {{"--memory", "1x", "a.json"}, kMemory + "\"1x\""},
    {{"--memory=-5", "a.json"}, kMemory + "\"-5\""},
    {{"--check", "--log", "l", "a.json"},
     "error: --check runs no flow: it takes no --memory, --log or -v/--verbose"},
    {{"--list", "--memory", "1G"},
     "error: --list runs no flow: it takes no --memory, --log or -v/--verbose"},
    {{"--shard-plan", "p", "a.json"}, "error: --shard-plan needs --shard"},
    {{"--stats"}, "stats"},
    {{"--stats", "log.jsonl"}, "stats log.jsonl"},
    {{"--stats", "-C", "work"}, "stats -C=work"},
    {{"--stats"}, "stats --cache=env", "env"},
    {{"--stats", "log.jsonl"}, "stats log.jsonl", "env"},
    {{"--stats", "a", "b"}, "error: --stats takes at most one FILE"},
    {{"--stats", "-j", "2"},
     "error: --stats only reads a history: it takes no option of a run but -C and --cache"},
    {{"--stats", "--check"},
     "error: --stats runs nothing: it takes no --check, --list, --describe or --schema"},
};

TEST(Options, EachArgumentListGivesItsOptionsOrItsUsageError) {
  // Rows do not depend on each other, and a mismatch does not end the loop, so one run reports
  // every row that fails.
  for (const Row& row : kRows) {
    const ParsedOptions parsed = parseArguments(row.arguments, row.environmentCache);
    // Whether options are present decides the outcome; the error text is read only when they are
    // absent.
    const std::string got = parsed.options ? shown(*parsed.options) : "error: " + parsed.error;
    // The arguments are printed on failure because the rows have no names to find them by.
    EXPECT_EQ(got, row.expected) << ::testing::PrintToString(row.arguments);
  }
}

// Every option of the table is in the help, with its argument.
TEST(Options, TheHelpShowsEveryOption) {
  const std::string help = helpText();
  // The search is for the exact text, with its comma, spacing and argument word. The argument also
  // keeps "--cache DIR" from being found inside "--cache-max-size SIZE". A new option must be
  // added here by hand to be covered.
  for (const char* option :
       {"-o, --output FILE", "-C, --directory DIR", "-j, --jobs N", "--timeout SECONDS",
        "--cache DIR", "--cache-max-size SIZE", "--cache-salt TEXT", "--shard K/N", "--pretty",
        "--compact", "--plugin PATH", "--report FILE", "--format FORMAT", "-q, --quiet",
        "--check", "--strict", "--list", "--describe", "--schema", "-h, --help", "--version",
        "--memory SIZE", "--log FILE", "--stats", "-v, --verbose", "--shard-plan FILE"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace morvalen::synth
