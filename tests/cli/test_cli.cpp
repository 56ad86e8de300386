// SPDX-License-Identifier: Apache-2.0
// morvalen-synth, run as a separate process in a scratch folder of its own: the command line as
// such (the options' effects, the modes, the exit statuses and signals, the messages).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "instances.hpp"
#include "json.hpp"
#include "read_file.hpp"
#include "tool_run.hpp"

namespace {

namespace fs = std::filesystem;
using morvalen::test::ChildStart;
using morvalen::test::compact;
using morvalen::test::ddsMixer;
using morvalen::test::firDecimator;
using morvalen::test::parse;
using morvalen::test::slurp;
using morvalen::test::withoutSynthInfo;
using Outcome = morvalen::test::ChildOutcome;

// The child starts in the scratch folder, so the build has to define this macro as an absolute
// path: a relative one would be looked up below the scratch folder.
const fs::path examples = MORVALEN_EXAMPLES_DIR;

class Cli : public morvalen::test::ToolRun {};

// The examples are what a new user runs first: each one synthesises, one design file each.
TEST_F(Cli, EveryExampleSynthesisesInTheChosenDirectory) {
  fs::create_directory(scratch_ / "work");
  std::vector<std::string> args{"-C", "work", "-o", "synthesised.json"};
  size_t instances = 0;
  for (const auto& entry : fs::directory_iterator(examples)) {
    if (entry.path().extension() != ".json") continue;  // the notebook
    args.push_back(entry.path().string());
    const rapidjson::Document input = parse(slurp(entry.path()));
    instances += input.IsArray() ? input.Size() : 1;
  }
  EXPECT_EQ(args.size(), 4u + MORVALEN_BLOCK_COUNT + 1u);  // one example per block, and the graph
  const Outcome result = run(args);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.empty());
  EXPECT_NE(result.err.find(std::to_string(instances) + " of " + std::to_string(instances) +
                            " instances synthesised"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(filesIn("work/morvalen").size(), instances);
  EXPECT_TRUE(filesIn("morvalen").empty()) << "the flow wrote outside -C";
  EXPECT_NE(result.err.find("design file work/morvalen/"), std::string::npos);
  EXPECT_EQ(filesIn("."), (std::vector<std::string>{"synthesised.json", "work"}));
}

TEST_F(Cli, ReadsStandardInputAndWritesTheOutputFile) {
  const Outcome result = run({"-o", "out.json", "-"}, ddsMixer("dds0"));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.empty());
  EXPECT_NE(result.err.find("<stdin> dds0: synthesised as morvalen_dds0_graph"), std::string::npos)
      << result.err;
  const rapidjson::Document output = parse(slurp(scratch_ / "out.json"));
  EXPECT_EQ(withoutSynthInfo(output), compact(parse(ddsMixer("dds0"))));
  EXPECT_EQ(filesIn("."), (std::vector<std::string>{"morvalen", "out.json"}))
      << "a temporary file was left behind";
  EXPECT_EQ(fs::status(scratch_ / "out.json").permissions() & fs::perms::others_read,
            fs::perms::others_read);
}

// A usage error (the option table's, tests/cli/test_options.cpp) is its line and the hint, exit
// status 2, and nothing done: no output, no folder made.
TEST_F(Cli, AUsageErrorPointsAtHelpAndDoesNothing) {
  const Outcome result = run({"--cache", "cache", "--shard", "0/3", "a.json"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "morvalen-synth: --shard takes K/N, share K of N shares, with K from 1 to N (as in "
            "2/8), not \"0/3\"\nmorvalen-synth: Try 'morvalen-synth --help'.\n");
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(filesIn(".").empty());
}

TEST_F(Cli, ListsTheRegistryInTheMapsOrder) {
  const Outcome result = run({"--list"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::pair<std::string, std::string>> rows;
  std::istringstream lines(result.out);
  // Each row is read as two words separated by white space, and the loop ends when a pair is
  // incomplete. A third column would shift all later pairs and break the count and the order
  // checked below.
  for (std::string className, entryPoint; lines >> className >> entryPoint;)
    rows.emplace_back(className, entryPoint);
  ASSERT_EQ(rows.size(), size_t{MORVALEN_BLOCK_COUNT}) << result.out;  // common/blocks.def
  // Pairs compare by their first part and then by their second, so this checks the order of class
  // names.
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
  EXPECT_NE(std::find(rows.begin(), rows.end(),
                      std::pair<std::string, std::string>{"tq::morvalen::fft::DynPtFftDit1Ch",
                                                          "morvalenDynPtFFTDit1Ch"}),
            rows.end());
}

// Both texts are looked for on standard output, not on standard error. The help is checked for a
// few key phrases, the version for its exact line.
TEST_F(Cli, HelpAndVersion) {
  const Outcome help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* words : {"Usage: morvalen-synth [options] FILE...", "--list", "-C",
                            "Exit status", "nested deeper than 512"})
    EXPECT_NE(help.out.find(words), std::string::npos) << words;
  const Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("morvalen-synth ") + MORVALEN_VERSION + "\n");
}

// SIGINT lets the instance under way finish and starts no other; the other signals end the run
// at once. Neither leaves a temporary file or touches the old output. However slowly the test
// runs, the tool cannot finish first: its lines fill the pipe to the test, which holds a small
// part of the 4000.
TEST_F(Cli, SignalsLeaveNoTemporaryFileAndTheOldOutput) {
  std::string graph = "[";
  constexpr int kInstances = 4000;
  for (int i = 0; i < kInstances; ++i) {
    if (i > 0) graph += ',';
    graph += ddsMixer(std::string("d") += std::to_string(i));
  }
  write("graph.json", graph + "]");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    write("out.json", "old");
    fs::remove_all(scratch_ / "morvalen");
    ChildStart start = synth({"-o", "out.json", "graph.json"});
    start.signalAfterFirstLine = signal;
    const Outcome result = run(start, Ending::MaybeBySignal);
    if (signal == SIGINT) {
      EXPECT_EQ(result.status, 130) << result.err.substr(result.err.size() - 200);
      const std::vector<std::string> designs = filesIn("morvalen");
      EXPECT_NE(result.err.find("interrupted: " + std::to_string(designs.size()) + " of " +
                                std::to_string(kInstances) + " instances done"),
                std::string::npos)
          << result.err.substr(result.err.size() - 200);
      EXPECT_LT(designs.size(), size_t{kInstances});
    } else {
      EXPECT_EQ(result.signal, signal);
    }
    EXPECT_EQ(slurp(scratch_ / "out.json"), "old") << signal;
    EXPECT_EQ(filesIn("."), (std::vector<std::string>{"graph.json", "morvalen", "out.json"}));
    for (const std::string& name : filesIn("morvalen"))
      EXPECT_TRUE(name.starts_with("morvalen_d") && name.ends_with("_graph.json")) << name;
  }
}

// With its address space limited, the tool either synthesises or says "out of memory" (exit 2),
// never crashes and leaves no temporary file, wherever the memory runs out. The limits rise a
// sixteenth of a megabyte at a time, from the least in which the tool loads its plug-in (found
// by halving) to the first that lets the synthesis through, so that each allocation of the run
// is the one that fails at some step. A quarter-megabyte coefficient text makes every stage of
// the run a large allocation of its own, and keeps an instrumented build quick.
TEST_F(Cli, OutOfMemoryIsAnErrorNotACrash) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit a limited address space";
#endif
  std::string coefficients;
  for (int i = 0; i < 65'536; ++i) coefficients += "-12,";
  write("fir.json", firDecimator(coefficients));
  const auto limitedTo = [this](rlim_t bytes, const std::vector<std::string>& args) {
    ChildStart start = synth(args);
    start.limits = {{RLIMIT_AS, bytes}};
    return start;
  };
  constexpr rlim_t step = 64 << 10;
  rlim_t tooLittle = 0;
  rlim_t lists = rlim_t{1} << 30;  // the least limit known in which --list succeeds
  ASSERT_EQ(morvalen::test::runChild(limitedTo(lists, {"--list"})).status, 0);
  while (lists - tooLittle > step) {
    const rlim_t middle = tooLittle + (lists - tooLittle) / 2;
    if (morvalen::test::runChild(limitedTo(middle, {"--list"})).status == 0)
      lists = middle;
    else
      tooLittle = middle;
  }

  size_t outOfMemory = 0;
  for (rlim_t bytes = lists + step; bytes <= lists + (16 << 20); bytes += step) {
    const Outcome result = run(limitedTo(bytes, {"-q", "-o", "out.json", "fir.json"}));
    const std::string kib = std::to_string(bytes >> 10) + " KiB";
    const std::vector<std::string> left = filesIn(".");
    EXPECT_TRUE(left.size() <= 3 && std::all_of(left.begin(), left.end(),
                                                [](const std::string& name) {
                                                  return name == "fir.json" || name == "morvalen" ||
                                                         name == "out.json";
                                                }))
        << kib;
    if (result.status != 2) {
      EXPECT_EQ(result.status, 0) << kib << ": " << result.err;
      break;
    }
    // The instance's line, when its worker ran out first, then the run's end.
    EXPECT_TRUE(result.err.ends_with("morvalen-synth: out of memory\n"))
        << kib << ": " << result.err;
    EXPECT_TRUE(result.err.starts_with("fir.json f: failed: ") ||
                result.err == "morvalen-synth: out of memory\n")
        << kib << ": " << result.err;
    EXPECT_FALSE(fs::exists(scratch_ / "out.json")) << kib << ": an output after running out";
    ++outOfMemory;
  }
  EXPECT_GT(outOfMemory, 0u);
  EXPECT_TRUE(fs::exists(scratch_ / "out.json")) << "no limit let the synthesis through";
}

}  // namespace
