// SPDX-License-Identifier: Apache-2.0
// What the built tool writes back and where: the input's bytes kept, the formats, the
// destinations, write errors and the lines about each instance (and their records).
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

class Output : public morvalen::test::ToolRun {};

// --format json: each instance a JSON object on a line of its own on standard output (file, JSON
// text from 1, index in the array, name, verdict or outcome, reason, warnings as data), the run's
// lines still on standard error; a synthesis's output then goes to -o.
TEST_F(Output, FormatJsonTellsEachInstanceAsARecord) {
  write("in.json", "[" + ddsMixer("a", "256x") + ",\n" + ddsMixer("b") + "]\n" + ddsMixer("c"));
  const auto records = [](const std::string& out) {
    std::vector<rapidjson::Document> parsed;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      rapidjson::Document& record = parsed.emplace_back();
      record.Parse(line.c_str());
      EXPECT_TRUE(record.IsObject()) << line;
    }
    return parsed;
  };
  const Outcome check = run({"--check", "--format", "json", "in.json"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.err, "morvalen-synth: 3 of 3 instances read correctly\n");
  const std::vector<rapidjson::Document> checked = records(check.out);
  ASSERT_EQ(checked.size(), 3u) << check.out;
  EXPECT_EQ(
      compact(checked[0]),
      R"({"file":"in.json","text":1,"index":0,"instance_name":"a","verdict":"readable",)"
      R"("reason":null,"design_name":"morvalen_a_graph","warnings":[{"path":"tmpl_params[1]",)"
      R"("code":"number-tail-ignored","message":"tmpl_params[1] \"WindowSize\": \"256x\" is )"
      R"x(read as 256 (the rest of the text is ignored)"}]})x");
  EXPECT_EQ(compact(checked[2]["index"]), "null");
  EXPECT_EQ(checked[2]["text"].GetUint(), 2u);

  const Outcome synthesis = run({"--format", "json", "-o", "out.json", "-C", ".", "in.json"});
  EXPECT_EQ(synthesis.status, 0) << synthesis.err;
  const std::vector<rapidjson::Document> synthesised = records(synthesis.out);
  ASSERT_EQ(synthesised.size(), 3u) << synthesis.out;
  EXPECT_STREQ(synthesised[1]["outcome"].GetString(), "synthesised");
  EXPECT_EQ(compact(synthesised[1]["design_files"]), R"(["./morvalen/morvalen_b_graph.json"])");
  EXPECT_TRUE(fs::exists(folder_.path() / "out.json"));

  const Outcome mixed = run({"--format", "json", "in.json"});
  EXPECT_EQ(mixed.status, 2);
  EXPECT_EQ(mixed.err,
            "morvalen-synth: --format json writes its records on standard output: the output "
            "takes -o FILE\nmorvalen-synth: Try 'morvalen-synth --help'.\n");
  EXPECT_EQ(mixed.out, "");
}

std::string synthInfoOf(const std::string& design) {
  return R"(,"synth_info":{"class_name":")" + design + R"(","ctor_params":[]})";
}

// The output is the input's bytes with "synth_info" inserted after each instance's last member:
// numbers, escapes, spacing and order as written, for a stream of texts as for one.
TEST_F(Output, TheOutputKeepsTheInputsBytes) {
  const std::string dds =
      R"({"instance_name" : "a\u0041", "class_name":"tq::morvalen::dds_mixer::DdsMixer",)"
      R"( "extra": [1.0E2, -0, 18446744073709551616, "\/\t"],)"
      "\n  \"tmpl_params\":[{\"name\":\"DataType\",\"value\":\"cint16\"}],\"ctor_params\":[]";
  const std::string closing = "\n  }";
  const std::string c = R"({"instance_name":"c","class_name":"tq::morvalen::dds_mixer::DdsMixer",)"
                        R"("tmpl_params":[],"ctor_params":[])";
  const std::string input = "  " + dds + closing + "\n[ " + ddsMixer("b") + " ," + c + " } ]";
  write("in.json", input);
  const Outcome result = run({"in.json"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string b = ddsMixer("b");
  const std::string expected = "  " + dds + synthInfoOf("morvalen_aA_graph") + closing + "\n[ " +
                               b.substr(0, b.size() - 1) + synthInfoOf("morvalen_b_graph") + "} ," +
                               c + synthInfoOf("morvalen_c_graph") + " } ]\n";
  EXPECT_EQ(result.out, expected);

  // The tool reads its own output of several FILEs back.
  write("again.json", result.out + result.out);
  const Outcome again = run({"again.json", "in.json"});
  EXPECT_EQ(again.status, 2) << again.err;
  EXPECT_NE(again.err.find("again.json#3 aA: design name morvalen_aA_graph is shared by 3"),
            std::string::npos)
      << again.err;
  const Outcome back = run({"again.json"});
  EXPECT_EQ(back.status, 2) << "twice the same instances";
  write("first.json", result.out);
  const Outcome readBack = run({"first.json"});
  EXPECT_EQ(readBack.status, 0) << readBack.err;
  EXPECT_TRUE(readBack.out.starts_with("  " + dds + synthInfoOf("morvalen_aA_graph") +
                                       synthInfoOf("morvalen_aA_graph") + closing))
      << readBack.out;
}

TEST_F(Output, PrettyAndCompactReserialise) {
  write("in.json", "[" + ddsMixer("a") + "]\n" + ddsMixer("b"));
  const Outcome compact = run({"--compact", "in.json"});
  ASSERT_EQ(compact.status, 0) << compact.err;
  EXPECT_EQ(std::count(compact.out.begin(), compact.out.end(), '\n'), 2) << compact.out;
  EXPECT_TRUE(compact.out.starts_with("[" + ddsMixer("a").substr(0, ddsMixer("a").size() - 1) +
                                      synthInfoOf("morvalen_a_graph") + "}]\n"))
      << compact.out;
  const Outcome pretty = run({"--pretty", "in.json"});
  ASSERT_EQ(pretty.status, 0) << pretty.err;
  EXPECT_TRUE(pretty.out.starts_with("[\n  {\n    \"instance_name\": \"a\",\n")) << pretty.out;
  EXPECT_NE(pretty.out.find("\n]\n{\n  \"instance_name\": \"b\""), std::string::npos) << pretty.out;
}

// -o onto each kind of destination: what is there afterwards.
TEST_F(Output, TheOutputGoesWhereItIsMeant) {
  write("in.json", ddsMixer("a"));
  const auto isOutput = [](const std::string& text) {
    return text.find("\"synth_info\"") != std::string::npos;
  };
  struct stat status {};

  write("private.json", "old");
  ::chmod((scratch_ / "private.json").c_str(), 0600);
  ASSERT_EQ(run({"-o", "private.json", "in.json"}).status, 0);
  ASSERT_EQ(::stat((scratch_ / "private.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_TRUE(isOutput(slurp(scratch_ / "private.json")));

  write("target.json", "old");
  fs::create_symlink("target.json", scratch_ / "link.json");
  fs::create_symlink("new.json", scratch_ / "dangling.json");
  for (const char* link : {"link.json", "dangling.json"}) {
    ASSERT_EQ(run({"-o", link, "in.json"}).status, 0) << link;
    EXPECT_TRUE(fs::is_symlink(scratch_ / link)) << link;
    EXPECT_TRUE(isOutput(slurp(scratch_ / link))) << link;
  }

  const Outcome dash = run({"-o", "-", "in.json"});
  EXPECT_TRUE(isOutput(dash.out));
  EXPECT_FALSE(fs::exists(scratch_ / "-"));
  EXPECT_TRUE(isOutput(run({"-o", "/dev/stdout", "in.json"}).out));

  if (::access("/dev/null", W_OK) == 0) {
    ASSERT_EQ(run({"-o", "/dev/null", "in.json"}).status, 0);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
  }

  // Read once the run is over: the output fits the FIFO's buffer, and a tool that put a file in
  // its place leaves nothing to read instead of a reader that waits for ever.
  ASSERT_EQ(::mkfifo((scratch_ / "fifo").c_str(), 0600), 0);
  const int reader = ::open((scratch_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(run({"-o", "fifo", "in.json"}).status, 0);
  std::string fromFifo;
  char buffer[4096];
  for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
    fromFifo.append(buffer, static_cast<size_t>(got));
  ::close(reader);
  EXPECT_TRUE(isOutput(fromFifo));
  EXPECT_TRUE(fs::is_fifo(scratch_ / "fifo"));
  EXPECT_EQ(filesIn("."),
            (std::vector<std::string>{"dangling.json", "fifo", "in.json", "link.json", "morvalen",
                                      "new.json", "private.json", "target.json"}));
}

TEST_F(Output, AClosedStandardErrorNeverReachesTheOutputFile) {
  write("in.json", ddsMixer("a"));
  ChildStart start = synth({"-o", "out.json", "in.json"});
  start.closeStderr = true;
  EXPECT_EQ(run(start).status, 0);
  EXPECT_EQ(withoutSynthInfo(parse(slurp(scratch_ / "out.json"))), compact(parse(ddsMixer("a"))));
}

TEST_F(Output, RepeatedProblemLinesAreCapped) {
  std::string many = "[";
  for (int i = 0; i < 1000; ++i) many += (i > 0 ? ",7" : "7");
  write("many.json", many + "]");
  const Outcome result = run({"-q", "many.json"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 21) << result.err;
  EXPECT_NE(result.err.find("many.json[19]: not an instance"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("... and 980 more like these"), std::string::npos) << result.err;
}

// Every write error is an error, whatever was being written.
TEST_F(Output, WriteErrorsFailTheRun) {
  write("in.json", ddsMixer("a"));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"--version"}, {"--list"}, {"in.json"}, {"-o", "/dev/full", "in.json"}}) {
    ChildStart full = synth(args);
    full.stdoutPath = "/dev/full";
    const Outcome result = run(full);
    EXPECT_EQ(result.status, 2) << args[0];
    EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
  }
}

// A write that fails midway (a file-size limit, whether SIGXFSZ is ignored or not) leaves
// the old output as it was and no temporary file; the write loop must not spin on it (a loop
// that spins ends by its CPU-time limit, SIGXCPU).
TEST_F(Output, AnOutputWriteThatFailsMidwayKeepsTheOldOutput) {
  std::string coefficients;
  for (int i = 0; i < 40000; ++i) coefficients += std::to_string(i % 97) + ", ";
  const std::string fir = firDecimator(coefficients);
  write("fir.json", fir);
  for (const bool ignored : {true, false}) {
    write("out.json", "old");
    ChildStart start = synth({"-q", "-o", "out.json", "fir.json"});
    // Below the output (about 320 KB) and above any file the tool writes at exit (a coverage
    // build's counts, up to about 72 KiB for one source file).
    start.limits = {{RLIMIT_FSIZE, 192 * 1024}};
    start.ignoreFileSizeSignal = ignored;
    // SIGXFSZ ignored or not, the limit is a message, not the end of the tool.
    const Outcome result = run(start, Ending::ByExit);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find("cannot write out.json: File too large"), std::string::npos)
        << result.err;
    EXPECT_EQ(slurp(scratch_ / "out.json"), "old");
    EXPECT_EQ(filesIn("."), (std::vector<std::string>{"fir.json", "morvalen", "out.json"}));
  }
}

}  // namespace
