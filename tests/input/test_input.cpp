// SPDX-License-Identifier: Apache-2.0
// The input through the built tool: bad JSON, encodings, files and places refused before any
// synthesis, a fault found without reading to the end.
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
using morvalen::test::ddsMixer;
using Outcome = morvalen::test::ChildOutcome;

// Runs the built tool on bad input in a scratch folder and checks what its caller sees: exit
// status 2, the expected words on stderr and, for broken instances and bad places, no design
// files. Tables of cases drive the first three tests, each bad file written under the name that
// its message must give. The last test holds a pipe open to show that a fault is reported before
// the input ends.
class Input : public morvalen::test::ToolRun {};

struct BadInput {
  std::string name;
  std::string content;
  std::vector<std::string> message;  // key words, in any order
};

// Refused before anything is synthesised: exit 2, a message, no output, no design file.
TEST_F(Input, BadInputIsRefusedBeforeAnySynthesis) {
  // A valid instance stands beside the fault in several cases, so a tool that synthesised as it
  // read would leave design files before it reached the bad part.
  const std::string good = ddsMixer("good");
  const std::vector<BadInput> cases = {
      {"syntax.json",
       "[\n" + good + ",\n  {\"instance_name\" \"x\"}]",
       {"syntax.json:3:20: JSON syntax error: Missing a colon"}},
      {"empty.json", "", {"empty.json:1:1: JSON syntax error"}},
      {"nul.json", good + std::string(1, '\0') + "]", {"nul.json:1:", "NUL byte"}},
      {"million.json", std::string(1'000'000, '['), {"million.json:1:513: nested deeper than 512"}},
      {"deep.json", std::string(513, '[') + std::string(513, ']'), {"nested deeper than 512"}},
      {"unknown.json",
       "[" + good + R"(,{"instance_name":"top::x","class_name":"tq::Nope"}])",
       {"unknown.json[1] top::x: unknown class tq::Nope", "--list"}},
      {"noclass.json",
       R"({"instance_name":"top::y","tmpl_params":[]})",
       {"noclass.json top::y: no string \"class_name\"", "--list"}},
      {"numberclass.json", R"({"instance_name":"z","class_name":7})", {"no string \"class_name\""}},
      {"scalar.json", "[" + good + ",42]", {"scalar.json[1]: not an instance description"}},
  };
  for (const BadInput& bad : cases) {
    write(bad.name, bad.content);
    // Each file goes through a plain run and through --check, and both must refuse it with the
    // same words.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{bad.name}, {"--check", bad.name}}) {
      const Outcome result = run(args);
      EXPECT_EQ(result.status, 2) << args[0] << " " << bad.name;
      for (const std::string& words : bad.message)
        EXPECT_NE(result.err.find(words), std::string::npos) << words << "\n" << result.err;
      EXPECT_EQ(result.out, "") << bad.name;
      EXPECT_TRUE(filesIn("morvalen").empty()) << bad.name << " synthesised something";
    }
  }
}

TEST_F(Input, UnreadableFilesAndPlacesAreRefused) {
  // The instance is valid, so each refusal below comes from the path or the option alone.
  write("good.json", ddsMixer("good"));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& bad : std::vector<Case>{
           {{"missing.json"}, "missing.json: cannot read: No such file or directory"},
           {{"."}, ".: cannot read: Is a directory"},
           {{"-C", "nowhere", "good.json"}, "cannot change to nowhere"},
           {{"-o", "nowhere/out.json", "good.json"}, "cannot write nowhere/out.json"},
           {{"-o", ".", "good.json"}, "cannot write .: Is a directory"},
           {{"--plugin", "nowhere.so", "good.json"}, "cannot load the plug-in: ./nowhere.so"},
       }) {
    const Outcome result = run(bad.args);
    EXPECT_EQ(result.status, 2) << bad.message;
    EXPECT_NE(result.err.find(bad.message), std::string::npos) << result.err;
    // Exactly one line on stderr: the cause is told once, with no further errors following from
    // it.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(filesIn("morvalen").empty()) << bad.message;
    // Neither an output file nor a temporary one may stay behind after a refused run.
    EXPECT_EQ(filesIn("."), std::vector<std::string>{"good.json"}) << bad.message;
  }
}

// Text that is not UTF-8 JSON is named for what it is, at its position.
TEST_F(Input, EncodingsAndBytesThatAreNotUtf8AreNamed) {
  const std::string good = ddsMixer("good");
  // Contents with NUL bytes are given a length, as the string would otherwise end at the first
  // NUL. The bytes ed a0 80 would encode the surrogate U+D800, which UTF-8 forbids. In
  // lone_low.json both halves are there but in the wrong order, so the first is already alone. In
  // second.json the fault is at 2:2 and not 2:1, because another value may follow the first.
  const std::vector<BadInput> cases = {
      {"bom.json", "\xef\xbb\xbf" + good, {"bom.json:1:1: a UTF-8 byte-order mark"}},
      {"utf16le.json", std::string("{\0\"\0", 4), {"utf16le.json:1:1: UTF-16 (little-endian)"}},
      {"utf16be.json",
       std::string("\xfe\xff\0{", 4),
       {"UTF-16 (big-endian, with a byte-order mark)"}},
      {"utf32.json", std::string("\0\0\0{", 4), {"UTF-32 (big-endian)"}},
      {"latin1.json",
       "[\n" + good + ",\"caf\xe9\"]",
       {"latin1.json:2:", ": not UTF-8 (byte 0xe9)"}},
      {"surrogate.json", "\"\xed\xa0\x80\"", {"surrogate.json:1:2: not UTF-8 (byte 0xed)"}},
      // A surrogate's escape without its other half is no character either.
      {"lone_high.json",
       "[\"a\\uD800\\n\"]",
       {"lone_high.json:1:4: a lone surrogate escape \\uD800, which is no character"}},
      {"lone_low.json",
       "\"\\udfff\\ud800\"",
       {"lone_low.json:1:2: a lone surrogate escape \\udfff, which is no character"}},
      {"second.json", good + "\n{]", {"second.json:2:2: JSON syntax error"}},
  };
  for (const BadInput& bad : cases) {
    write(bad.name, bad.content);
    const Outcome result = run({bad.name});
    EXPECT_EQ(result.status, 2) << bad.name;
    for (const std::string& words : bad.message)
      EXPECT_NE(result.err.find(words), std::string::npos) << words << "\n" << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  // This device never ends, so an answer at 1:1 also shows that the tool does not read everything
  // before it checks.
  const Outcome zeros = run({"/dev/zero"});
  EXPECT_EQ(zeros.status, 2);
  EXPECT_NE(zeros.err.find("/dev/zero:1:1: a NUL byte"), std::string::npos) << zeros.err;
}

// A fault is found without reading on: the writer of the pipe never closes it. A tool that
// waits for more is seen asleep reading the emptied pipe, and ended.
TEST_F(Input, AFaultIsFoundWithoutWaitingForTheEndOfTheInput) {
  const fs::path fifo = scratch_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // On Linux, opening a FIFO for reading and writing does not wait for another process, and the
  // write end held here keeps the tool from seeing an end of input.
  const int keepOpen = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(keepOpen, 0);
  // The two bytes fit in the pipe's buffer, so this write returns although nobody reads yet. The
  // fault is the second byte, hence 1:2 below.
  ASSERT_EQ(::write(keepOpen, "[}", 2), 2);
  ChildStart start = synth({"fifo"});
  // Both signs are needed: an empty pipe alone could mean that the tool is still working on the
  // bytes it took. unread starts at -1 so that only a count really fetched can be zero.
  start.stuck = [&](pid_t pid) {
    int unread = -1;
    return ::ioctl(keepOpen, FIONREAD, &unread) == 0 && unread == 0 &&
           morvalen::test::blockedReading(pid, fifo);
  };
  // keepOpen is closed only after the run; closed sooner, it would end the input and the test
  // would prove nothing.
  const Outcome result = run(start);
  ::close(keepOpen);
  EXPECT_FALSE(result.stuck) << "the tool waited for the end of the input";
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("fifo:1:2: JSON syntax error"), std::string::npos) << result.err;
}

}  // namespace
