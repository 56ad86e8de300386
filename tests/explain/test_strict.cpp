// SPDX-License-Identifier: Apache-2.0
// The warnings through the built tool: a line each that changes nothing, unless --strict.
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
using morvalen::test::ddsMixer;
using morvalen::test::parse;
using Outcome = morvalen::test::ChildOutcome;

// Drives the built tool over one input file holding an instance that warns and one that does not,
// and compares exit status, messages, design files and output JSON between plain, --check, -q and
// --strict runs. The runs share the scratch directory, so what one synthesis leaves there is
// visible to the next.
class WarningRuns : public morvalen::test::ToolRun {};

// A warning is a line after its instance's and changes nothing; --strict fails the instance
// before its entry point runs (no design file, the description written back as it came), and
// --check --strict counts it as not reading correctly.
TEST_F(WarningRuns, WarningsChangeNothingButStrictStopsTheirInstance) {
  write("in.json", "[" + ddsMixer("warned", "256x") + "," + ddsMixer("clean") + "]");
  // Ends in a newline and is appended straight to the expected verdict line below, so each match
  // also proves that nothing is printed between the two.
  const std::string warning =
      "in.json[0] warned: warning: tmpl_params[1] \"WindowSize\": \"256x\" is read as 256 (the "
      "rest of the text is ignored) [number-tail-ignored]\n";
  const Outcome synthesised = run({"in.json"});
  EXPECT_EQ(synthesised.status, 0) << synthesised.err;
  EXPECT_NE(
      synthesised.err.find("in.json[0] warned: synthesised as morvalen_warned_graph, design file "
                           "morvalen/morvalen_warned_graph.json\n" +
                           warning),
      std::string::npos)
      << synthesised.err;
  const Outcome checked = run({"--check", "in.json"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(
      checked.err.find("in.json[0] warned: reads correctly as morvalen_warned_graph\n" + warning),
      std::string::npos)
      << checked.err;
  // Compares the whole error text with empty, so any other message under -q fails here too.
  EXPECT_EQ(run({"-q", "in.json"}).err, "") << "-q shows the warnings of a line it hides";

  // The plain run has already written the warned instance's design file; left in place, it would
  // break the exact file list expected after the strict run.
  fs::remove_all(scratch_ / "morvalen");
  const Outcome strict = run({"--strict", "in.json"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.err.find("in.json[0] warned: failed: --strict counts its warning as an error; "
                            "the entry point was not called\n" +
                            warning),
            std::string::npos)
      << strict.err;
  EXPECT_NE(strict.err.find("in.json[1] clean: synthesised"), std::string::npos) << strict.err;
  EXPECT_EQ(filesIn("morvalen"), std::vector<std::string>{"morvalen_clean_graph.json"});
  const rapidjson::Document output = parse(strict.out);
  // Stops the test here, because indexing a non-array or a shorter array below would be invalid.
  // Size 2 also shows that the failed instance keeps its place in the output.
  ASSERT_TRUE(output.IsArray() && output.Size() == 2) << strict.out;
  EXPECT_FALSE(output[0].HasMember("synth_info"));
  EXPECT_TRUE(output[1].HasMember("synth_info"));

  const Outcome strictCheck = run({"--check", "--strict", "in.json"});
  EXPECT_EQ(strictCheck.status, 1);
  EXPECT_NE(strictCheck.err.find("in.json[0] warned: refused: --strict counts its warning as an "
                                 "error\n" +
                                 warning),
            std::string::npos)
      << strictCheck.err;
  // The clean instance still counts: one of two passes, yet the status is 1.
  EXPECT_NE(strictCheck.err.find("1 of 2 instances read correctly"), std::string::npos);

  // The std::string loop variable lets mode + " reads..." concatenate; the list itself holds plain
  // literals. Status 2 sets a refused command line apart from the 1 of a failed instance.
  for (const std::string mode : {"--describe", "--schema", "--list"}) {
    const Outcome refused = run({mode, "--strict"});
    EXPECT_EQ(refused.status, 2) << mode;
    EXPECT_NE(refused.err.find(mode + " reads no instance: it takes no --strict"),
              std::string::npos)
        << refused.err;
  }
}

}  // namespace
