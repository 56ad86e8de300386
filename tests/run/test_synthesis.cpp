// SPDX-License-Identifier: Apache-2.0
// The run through the built tool: each instance synthesised or checked, its design, its
// refusal and its flow's reason on its own, the others unharmed.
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

#include "failing_flow.hpp"
#include "instances.hpp"
#include "json.hpp"
#include "read_file.hpp"
#include "tool_run.hpp"

namespace {

namespace fs = std::filesystem;
using morvalen::test::compact;
using morvalen::test::ddsMixer;
using morvalen::test::parse;
using morvalen::test::slurp;
using morvalen::test::withoutSynthInfo;
using Outcome = morvalen::test::ChildOutcome;

// The build passes this folder in as a macro. Examples are named by their path in it, while files
// a test writes itself are named relative to the scratch folder.
const fs::path examples = MORVALEN_EXAMPLES_DIR;

// Adds nothing to its base; it only gives the suite its name. In a test body `write` is the
// fixture's member, which hides the POSIX function of that name.
class Run : public morvalen::test::ToolRun {};

TEST_F(Run, SynthesisesOneDescriptionAndWritesItBackExtended) {
  const fs::path example = examples / "fir_decimate_sym.json";
  const Outcome result = run({example.string()});
  // Fatal, because the checks below parse the output and index into it.
  ASSERT_EQ(result.status, 0) << result.err;

  rapidjson::Document output = parse(result.out);
  ASSERT_TRUE(output.IsObject());
  // Both sides are parsed and written compactly, so the example's whitespace does not count, but a
  // changed value or member order does.
  EXPECT_EQ(withoutSynthInfo(output), compact(parse(slurp(example))));
  // Taken by position, not by name: the tool has to append its member after those that were there.
  // The subtraction needs an object with at least one member.
  const rapidjson::Value& synthInfo = (output.MemberEnd() - 1)->value;
  EXPECT_STREQ(synthInfo["class_name"].GetString(), "morvalen_top_rx_fir_dec_sym0_graph");
  // Fatal, because the next line reads element 0.
  ASSERT_EQ(synthInfo["ctor_params"].Size(), 1u);
  EXPECT_STREQ(synthInfo["ctor_params"][0]["name"].GetString(), "Coeffs");

  // Each "::" of the instance name becomes one "_", between "morvalen_" and "_graph":
  // top::rx::fir_dec_sym0 gives morvalen_top_rx_fir_dec_sym0_graph. The class name above and the
  // design file's name are this same text.
  EXPECT_NE(result.err.find("top::rx::fir_dec_sym0: synthesised as "
                            "morvalen_top_rx_fir_dec_sym0_graph, design file "
                            "morvalen/morvalen_top_rx_fir_dec_sym0_graph.json"),
            std::string::npos)
      << result.err;
  // The message gives a path relative to the folder the tool ran in, so the file is looked up
  // below the scratch folder.
  const rapidjson::Document design =
      parse(slurp(scratch_ / "morvalen" / "morvalen_top_rx_fir_dec_sym0_graph.json"));
  EXPECT_STREQ(design["Design-Type"].GetString(), "FIR");
}

// The two FFT examples: the window interface with its sampling rate, and the dynamic-point
// stream FFT, whose design keeps the starting sampling rate and sets the dynamic flag.
TEST_F(Run, TheFftExamplesGiveTheirDesigns) {
  // One run takes both files, so status 0 needs both to succeed.
  const Outcome result = run(
      {(examples / "fft_dit_1ch.json").string(), (examples / "dyn_pt_fft_dit_1ch.json").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  // The parsed document is a temporary that dies at the end of the statement, so the value inside
  // it is turned into text within the same expression.
  const auto designSpec = [this](const std::string& design) {
    return compact(parse(slurp(scratch_ / "morvalen" / (design + ".json")))["Design-Spec"]);
  };
  // The whole object is compared as text, so a member that is added, dropped, moved or of another
  // type (0 for false) fails too.
  EXPECT_EQ(designSpec("morvalen_top_rx_fft0_graph"),
            R"({"DataType":"cint16","PointSize":1024,"WindowSize":1024,"InverseFFT":false,)"
            R"("Shift":10,"SamplingRate":1000,"CascadeLength":2,"InterfaceType":"window",)"
            R"("ParallelPower":0,"DynamicPointSize":false})");
  EXPECT_EQ(designSpec("morvalen_top_rx_dyn_fft0_graph"),
            R"({"DataType":"cint16","PointSize":4096,"WindowSize":4096,"InverseFFT":true,)"
            R"("Shift":12,"SamplingRate":200,"CascadeLength":4,"InterfaceType":"stream",)"
            R"("ParallelPower":1,"DynamicPointSize":true})");
}

// Element i of the output must be element i of the input plus its result, so that a caller can
// match the two by index.
TEST_F(Run, AGraphKeepsItsArrayShapeAndOrder) {
  const Outcome result = run({(examples / "graph.json").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  rapidjson::Document output = parse(result.out);
  const rapidjson::Document input = parse(slurp(examples / "graph.json"));
  ASSERT_TRUE(output.IsArray());
  // Fatal, because the loop uses the output's index on the input as well.
  ASSERT_EQ(output.Size(), input.Size());
  for (rapidjson::SizeType i = 0; i < output.Size(); ++i) {
    EXPECT_EQ(withoutSynthInfo(output[i]), compact(input[i]));
    // An instance from an array is labelled with its file, its index in brackets and its name.
    // This is a substring search, so a folder printed ahead of graph.json does no harm.
    EXPECT_NE(result.err.find("graph.json[" + std::to_string(i) + "] " +
                              input[i]["instance_name"].GetString() + ": synthesised"),
              std::string::npos)
        << result.err;
  }
  // The list is compared whole, so an extra design file fails as well. The names are expected in
  // alphabetical order.
  EXPECT_EQ(filesIn("morvalen"), (std::vector<std::string>{"morvalen_graph_rx_decimator_graph.json",
                                                           "morvalen_graph_rx_fft_graph.json",
                                                           "morvalen_graph_rx_mixer_graph.json"}));
}

// The others are still synthesised and written; the failed ones come back as they went in.
TEST_F(Run, ConversionErrorsAndRefusalsFailOnlyTheirOwnInstance) {
  // The second argument of ddsMixer is the WindowSize text. "abc" is no number at all, and
  // 2147483648 is one more than the largest signed 32-bit value, so the two fail for different
  // reasons. The instance at index 3 has no "ctor_params".
  const std::string graph = "[" + ddsMixer("good0") + "," + ddsMixer("letters", "abc") + "," +
                            ddsMixer("huge", "2147483648") + "," +
                            R"({"instance_name":"refused","class_name":)"
                            R"("tq::morvalen::dds_mixer::DdsMixer","tmpl_params":[]})" +
                            "," + ddsMixer("good1") + "]";
  const Outcome result = run({write("graph.json", graph).filename().string()});
  // One failed instance is enough for status 1, even though the good ones are written.
  EXPECT_EQ(result.status, 1);
  // Only the line for "letters" ends in a newline here, so its message must end there; the others
  // may go on after the text given.
  for (const std::string line :
       {"graph.json[0] good0: synthesised",
        "graph.json[1] letters: failed: tmpl_params[1] \"WindowSize\": \"abc\" is not a decimal "
        "integer\n",
        "graph.json[2] huge: failed: tmpl_params[1] \"WindowSize\": \"2147483648\" is out of the "
        "32-bit range",
        "graph.json[3] refused: failed: no \"ctor_params\": ", "graph.json[4] good1: synthesised",
        "2 of 5 instances synthesised"})
    EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;

  const rapidjson::Document output = parse(result.out);
  const rapidjson::Document input = parse(graph);
  ASSERT_EQ(output.Size(), 5u);
  for (rapidjson::SizeType i = 0; i < 5; ++i) {
    // The good instances sit at both ends, so one comes before the failures and one after them. A
    // failed instance has no "synth_info", so withoutSynthInfo must also accept a description
    // without it.
    const bool synthesised = i == 0 || i == 4;
    EXPECT_EQ(output[i].HasMember("synth_info"), synthesised) << i;
    EXPECT_EQ(withoutSynthInfo(output[i]), compact(input[i])) << i;
  }
  // A failed instance leaves no design file behind.
  EXPECT_EQ(filesIn("morvalen"),
            (std::vector<std::string>{"morvalen_good0_graph.json", "morvalen_good1_graph.json"}));

  // -q hides the lines of the instances synthesised and the summary, never a failure.
  const Outcome quiet = run({"--quiet", "graph.json"});
  EXPECT_EQ(quiet.status, 1);
  // This one word occurs both in the lines of the good instances and in the summary, so its
  // absence covers both.
  EXPECT_EQ(quiet.err.find("synthesised"), std::string::npos) << quiet.err;
  for (const std::string line : {"graph.json[1] letters: failed: ", "graph.json[2] huge: failed: ",
                                 "graph.json[3] refused: failed: "})
    EXPECT_NE(quiet.err.find(line), std::string::npos) << line << "\n" << quiet.err;
}

// An instance of `className` with these lists ("" leaves a list out).
std::string describeInstance(const std::string& name, const std::string& className,
                             const std::string& tmpl, const std::string& ctor = "[]") {
  // `name` and `tmpl` go in as raw JSON: the caller passes "\"ok\"" for a string, and can pass 7
  // or {} to get a wrong type. The class name is quoted here and gets its namespace prefix.
  std::string text = R"({"instance_name":)" + name + R"(,"class_name":"tq::morvalen::)" +
                     className + R"(","tmpl_params":)" + tmpl;
  // Only `ctor` can be left out; `tmpl` must hold some JSON value, or the text would not parse.
  if (!ctor.empty()) text += R"(,"ctor_params":)" + ctor;
  return text + "}";
}

// Both texts are pasted in unescaped, so a caller escapes them for JSON itself. entry("SSR", "2")
// gives {"name":"SSR","value":"2"}, with the value as a string.
std::string entry(const std::string& name, const std::string& value) {
  return R"({"name":")" + name + R"(","value":")" + value + R"("})";
}

// One reason serves both runs; only the words ahead of it differ. The flag comes last and has a
// default, so that most rows can leave it out.
struct RefusalCase {
  std::string instanceName;  // JSON; empty for "c" and the case's place
  std::string className;
  std::string tmpl;
  std::string ctor;
  std::string reason;  // after "failed: ", and after "refused: " or "conversion error: "
  // Set where a text does not convert to a 32-bit integer. It changes only what --check prints;
  // the normal run says "failed: " either way.
  bool conversion = false;
};

// One case per reason kind, for each family where the kinds differ: the line names the list,
// the position, the name and what to write instead; --check gives the same reason, verdict by
// verdict, and writes nothing.
TEST_F(Run, EveryRefusalSaysWhatToFixAndCheckAgrees) {
  // Without the namespace, which describeInstance adds; the expected reasons spell it out in full.
  const std::string fir = "fir::FirSrSym", dds = "dds_mixer::DdsMixer", fft = "fft::FftDit1Ch",
                    gemm = "gemm::MatrixMult";
  const std::string stream = entry("InterfaceType", "1");
  // A row's place gives its instance name and its index in the file, so a new row shifts the
  // labels of those after it. In the row with FirLength "3 6" the complaint expected is about
  // Shift, at position 1: "3 6" itself is not reported.
  const std::vector<RefusalCase> cases = {
      {"", fir, "[" + entry("DataType", "cint16") + "," + entry("FirLenght", "36") + "]", "[]",
       "tmpl_params[1]: \"FirLenght\" is not a template parameter of tq::morvalen::fir::FirSrSym; "
       "did you mean \"FirLength\"?"},
      {"", dds, "[" + entry("Srr", "2") + "]", "[]",
       "tmpl_params[0]: \"Srr\" is not a template parameter of tq::morvalen::dds_mixer::DdsMixer; "
       "did you mean \"SSR\"?"},
      {"", dds, "[" + entry("phaseIncr", "2") + "]", "[]",
       "tmpl_params[0]: \"phaseIncr\" is not a template parameter of "
       "tq::morvalen::dds_mixer::DdsMixer; it is a constructor parameter (in \"ctor_params\")"},
      {"", fir, "[]", "[" + entry("Coeffs", "1") + "," + entry("CascdLength", "2") + "]",
       "ctor_params[1]: \"CascdLength\" is not a constructor parameter of "
       "tq::morvalen::fir::FirSrSym; did you mean \"CascadeLength\"?"},
      {"", fft, "[" + stream + "]", "[" + entry("SamplingRate", "9") + "]",
       "ctor_params[0]: \"SamplingRate\" is not a constructor parameter of "
       "tq::morvalen::fft::FftDit1Ch with InterfaceType=1; it is one with InterfaceType=0"},
      {"", dds, "[" + entry("Bo\\\"g\\u001bus", "2") + "]", "[]",
       "tmpl_params[0]: \"Bo\\\"g\\x1bus\" is not a template parameter of "
       "tq::morvalen::dds_mixer::DdsMixer; it accepts \"DataType\", \"WindowSize\", "
       "\"MixerMode\", \"InterfaceType\", \"SSR\""},
      {"", dds, "[]", "",
       "no \"ctor_params\": tq::morvalen::dds_mixer::DdsMixer reads its constructor parameters "
       "from an array of {\"name\": ..., \"value\": ...} objects there"},
      {"", fir, "{}", "[]", "\"tmpl_params\" is an object, not an array"},
      {"7", dds, "[]", "[]", "\"instance_name\" is a number, not a string"},
      {"", dds, "[3]", "[]",
       "tmpl_params[0] is a number, not an object {\"name\": ..., \"value\": ...}"},
      {"", dds, R"([{"name":"SSR"}])", "[]", "tmpl_params[0] \"SSR\" has no \"value\""},
      {"", dds, R"([{"value":"2"}])", "[]", "tmpl_params[0] has no \"name\""},
      {"", dds, R"([{"name":"SSR","value":2}])", "[]",
       "tmpl_params[0] \"SSR\": \"value\" is a number, not a string"},
      {"", dds, R"([{"name":null,"value":"2"}])", "[]",
       "tmpl_params[0]: \"name\" is null, not a string"},
      {"", fir, "[" + entry("FirLength", "3 6") + "," + entry("Shift", "x15") + "]", "[]",
       "tmpl_params[1] \"Shift\": \"x15\" is not a decimal integer", true},
      {"", fir, "[]", "[" + entry("SamplingRate", "4294967296") + "]",
       "ctor_params[0] \"SamplingRate\": \"4294967296\" is out of the 32-bit range "
       "(-2147483648 to 2147483647)",
       true},
      {"", fft, "[" + entry("InterfaceType", "2") + "]", "[]",
       "\"InterfaceType\" is 2, for which tq::morvalen::fft::FftDit1Ch has no constructor "
       "parameters; it has them for InterfaceType=0 or InterfaceType=1"},
      {"", gemm, "[" + entry("OrderOut", "-1") + "]", "",
       "\"OrderOut\" is -1, which the design cannot express; it takes 0 (row-major) or 1 "
       "(column-major)"},
  };
  // The good instance takes index 0, so row `at` is element at + 1 of the array, which is closed
  // when the file is written.
  std::string graph = "[" + describeInstance("\"ok\"", gemm, "[]", "");  // never reads ctor_params
  // Answers JSON text: row 0 gives "c1" with its quotes, a row with its own name gives that
  // unchanged. The names have to differ, because two instances with one design name would stop the
  // whole run.
  const auto nameOf = [&](size_t at) {
    return cases[at].instanceName.empty() ? "\"c" + std::to_string(at + 1) + "\""
                                          : cases[at].instanceName;
  };
  for (size_t at = 0; at < cases.size(); ++at)
    graph +=
        "," + describeInstance(nameOf(at), cases[at].className, cases[at].tmpl, cases[at].ctor);
  write("in.json", graph + "]");

  // Runs before the real synthesis, while the scratch folder holds only the input, so that
  // anything --check wrote would show.
  const Outcome checked = run({"--check", "in.json"});
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.out, "");
  EXPECT_EQ(filesIn("."), std::vector<std::string>{"in.json"}) << "--check wrote something";
  EXPECT_NE(checked.err.find("in.json[0] ok: reads correctly as morvalen_ok_graph\n"),
            std::string::npos)
      << checked.err;
  const Outcome synthesised = run({"in.json"});
  EXPECT_EQ(synthesised.status, 1);
  EXPECT_NE(synthesised.err.find("in.json[0] ok: synthesised"), std::string::npos);
  for (size_t at = 0; at < cases.size(); ++at) {
    const RefusalCase& refused = cases[at];
    const std::string json = nameOf(at);
    // Strips the quotes and puts a space in front, so "c1" gives the label "in.json[1] c1: ". The
    // name 7 is not a string and is left out: "in.json[9]: ".
    const std::string name = json.front() == '"' ? " " + json.substr(1, json.size() - 2) : "";
    const std::string label = "in.json[" + std::to_string(at + 1) + "]" + name + ": ";
    // The newline at the end pins the full reason, so text added after it fails the test.
    EXPECT_NE(synthesised.err.find(label + "failed: " + refused.reason + "\n"), std::string::npos)
        << refused.reason << "\n"
        << synthesised.err;
    EXPECT_NE(checked.err.find(label + (refused.conversion ? "conversion error: " : "refused: ") +
                               refused.reason + "\n"),
              std::string::npos)
        << refused.reason << "\n"
        << checked.err;
  }
  // The good instance counts too: 18 rows make "1 of 19".
  EXPECT_NE(
      checked.err.find("1 of " + std::to_string(cases.size() + 1) + " instances read correctly"),
      std::string::npos);

  write("good.json", ddsMixer("good"));
  const Outcome good = run({"--check", "good.json"});
  EXPECT_EQ(good.status, 0) << good.err;
  // The "morvalen" folder comes from the synthesis of in.json above; checking good.json adds
  // nothing.
  EXPECT_EQ(filesIn("."), (std::vector<std::string>{"good.json", "in.json", "morvalen"}));
}

// "rx::fir" and "rx_fir" both become morvalen_rx_fir_graph, so their designs would land in one
// file. The clash has to be found across input files, not just within one.
TEST_F(Run, InstancesWithOneDesignNameAreRefused) {
  write("a.json", "[" + ddsMixer("rx::fir") + "," + ddsMixer("other") + "]");
  write("b.json", ddsMixer("rx_fir"));
  const Outcome result = run({"a.json", "b.json"});
  // Status 2, not the 1 of a failed instance: the clash stops the run as a whole.
  EXPECT_EQ(result.status, 2);
  // A file that holds a single description is labelled without an index.
  for (const std::string label : {"a.json[0] rx::fir", "b.json rx_fir"})
    EXPECT_NE(result.err.find(label + ": design name morvalen_rx_fir_graph is shared by 2"),
              std::string::npos)
        << result.err;
  // "other" clashes with nothing, so no line blames it, yet its design is not written either.
  EXPECT_EQ(result.err.find("a.json[1]"), std::string::npos) << result.err;
  EXPECT_TRUE(filesIn("morvalen").empty());
}

// The stand-in flow's reason is on the instance's line, when the description reads correctly:
// the path and the system's message, or the refused name, with its control characters escaped.
TEST_F(Run, TheLineSaysWhyTheFlowFailed) {
  fs::create_directories(scratch_ / "linked");
  fs::create_directories(scratch_ / "elsewhere");
  // A link's relative target is read from the folder that holds the link, so this one leads to
  // `elsewhere` in the scratch folder.
  fs::create_directory_symlink("../elsewhere", scratch_ / "linked" / "morvalen");
  morvalen::test::makeTheFlowFailIn(scratch_ / "file");
  fs::create_directories(scratch_ / "readonly");
  // Without write permission the folder can still be entered, but nothing can be created in it.
  fs::permissions(scratch_ / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
  // The input lies in the scratch folder and the cases give its bare name, also with -C: that
  // option moves where the design goes, not where inputs are read.
  write("in.json", ddsMixer("a"));
  write("escape.json", ddsMixer("x\\u001b[2Jy"));
  struct FlowCase {
    std::vector<std::string> args;
    std::string line;
  };
  std::vector<FlowCase> cases = {
      {{"-C", "linked", "in.json"},
       "in.json a: failed: the flow failed: cannot open the folder \"morvalen\": it is a symbolic "
       "link\n"},
      {{"-C", "file", "in.json"},
       "in.json a: failed: the flow failed: cannot open the folder \"morvalen\": Not a "
       "directory\n"},
      {{"escape.json"},
       "escape.json x\\x1b[2Jy: failed: the flow failed: refused the name "
       "\"morvalen_x\\x1b[2Jy_graph\": it holds a control character\n"},
  };
  // Permissions do not hold for root.
  if (::geteuid() != 0)
    cases.push_back({{"-C", "readonly", "in.json"},
                     "in.json a: failed: the flow failed: cannot create the folder \"morvalen\": "
                     "Permission denied\n"});
  for (const FlowCase& failing : cases) {
    const Outcome result = run(failing.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(failing.line), std::string::npos) << result.err;
    // No raw escape byte may reach the terminal, where it could start a control sequence.
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
  }
  // The link was refused, not followed.
  EXPECT_TRUE(filesIn("elsewhere").empty());
  // Entries of a folder without write permission cannot be deleted, so the permission is given
  // back before the test ends.
  fs::permissions(scratch_ / "readonly", fs::perms::owner_all);
}

}  // namespace
