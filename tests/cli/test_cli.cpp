// SPDX-License-Identifier: Apache-2.0
// morvalen-synth, run as a separate process in a scratch folder of its own.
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

#include "child_process.hpp"
#include "failing_flow.hpp"
#include "instances.hpp"
#include "json.hpp"
#include "read_file.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using morvalen::test::ChildStart;
using morvalen::test::parse;
using morvalen::test::slurp;
using Outcome = morvalen::test::ChildOutcome;

const fs::path examples = MORVALEN_EXAMPLES_DIR;

std::string compact(const rapidjson::Value& value) { return morvalen::test::serialise(value); }

// The description as it went in: everything but a trailing "synth_info".
std::string withoutSynthInfo(const rapidjson::Value& description) {
  rapidjson::Document copy;
  copy.CopyFrom(description, copy.GetAllocator());
  if (copy.MemberCount() > 0 && std::string_view((copy.MemberEnd() - 1)->name.GetString()) ==
                                    "synth_info")
    copy.EraseMember(copy.MemberEnd() - 1);
  return compact(copy);
}

using morvalen::test::ddsMixer;

// The FIR decimator example with `coefficients` as its "Coeffs" text.
std::string describeFir(const std::string& coefficients) {
  return R"({"instance_name":"f","class_name":"tq::morvalen::fir::FirDecimateSym","tmpl_params":[)"
         R"({"name":"DataType","value":"cint16"},{"name":"CoefType","value":"int16"},)"
         R"({"name":"FirLength","value":"36"},{"name":"DecimateFactor","value":"3"},)"
         R"({"name":"Shift","value":"15"},{"name":"RoundMode","value":"0"},)"
         R"({"name":"InputWindowSize","value":"768"},{"name":"CoeffReload","value":"0"},)"
         R"({"name":"InterfaceType","value":"0"}],"ctor_params":[{"name":"Coeffs","value":")" +
         coefficients + R"("}]})";
}

// Every test works in a fresh folder, which is also the host's working directory.
class Cli : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& content) const {
    return folder_.write(name, content);
  }

  // The names of the files in a folder below the scratch folder, sorted; the tool's history of
  // the blocks' times, which every synthesis keeps in its folder, apart.
  std::vector<std::string> filesIn(const fs::path& folder) const {
    std::vector<std::string> names = folder_.filesIn(folder);
    std::erase(names, ".morvalen-history");
    return names;
  }

  // morvalen-synth with these arguments and standard input, in the scratch folder.
  ChildStart synth(const std::vector<std::string>& args, const std::string& input = "") const {
    ChildStart start;
    start.argv = {MORVALEN_SYNTH_PATH};
    start.argv.insert(start.argv.end(), args.begin(), args.end());
    start.directory = scratch_;
    start.input = input;
    return start;
  }

  enum class Ending { ByExit, MaybeBySignal };

  // Runs morvalen-synth; unless allowed, it must end by exiting.
  Outcome run(const std::vector<std::string>& args, const std::string& input = "") const {
    return run(synth(args, input));
  }

  Outcome run(const ChildStart& start, Ending ending = Ending::ByExit) const {
    const Outcome result = morvalen::test::runChild(start);
    if (ending == Ending::ByExit) {
      EXPECT_TRUE(result.exited()) << "ended by signal " << result.signal;
    }
    return result;
  }

  const morvalen::test::ScratchFolder folder_{"morvalen-cli"};
  const fs::path& scratch_ = folder_.path();
};

TEST_F(Cli, SynthesisesOneDescriptionAndWritesItBackExtended) {
  const fs::path example = examples / "fir_decimate_sym.json";
  const Outcome result = run({example.string()});
  ASSERT_EQ(result.status, 0) << result.err;

  rapidjson::Document output = parse(result.out);
  ASSERT_TRUE(output.IsObject());
  EXPECT_EQ(withoutSynthInfo(output), compact(parse(slurp(example))));
  const rapidjson::Value& synthInfo = (output.MemberEnd() - 1)->value;
  EXPECT_STREQ(synthInfo["class_name"].GetString(), "morvalen_top_rx_fir_dec_sym0_graph");
  ASSERT_EQ(synthInfo["ctor_params"].Size(), 1u);
  EXPECT_STREQ(synthInfo["ctor_params"][0]["name"].GetString(), "Coeffs");

  EXPECT_NE(result.err.find("top::rx::fir_dec_sym0: synthesised as "
                            "morvalen_top_rx_fir_dec_sym0_graph, design file "
                            "morvalen/morvalen_top_rx_fir_dec_sym0_graph.json"),
            std::string::npos)
      << result.err;
  const rapidjson::Document design =
      parse(slurp(scratch_ / "morvalen" / "morvalen_top_rx_fir_dec_sym0_graph.json"));
  EXPECT_STREQ(design["Design-Type"].GetString(), "FIR");
}

// The two FFT examples: the window interface with its sampling rate, and the dynamic-point
// stream FFT, whose design keeps the starting sampling rate and sets the dynamic flag.
TEST_F(Cli, TheFftExamplesGiveTheirDesigns) {
  const Outcome result = run({(examples / "fft_dit_1ch.json").string(),
                              (examples / "dyn_pt_fft_dit_1ch.json").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto designSpec = [this](const std::string& design) {
    return compact(parse(slurp(scratch_ / "morvalen" / (design + ".json")))["Design-Spec"]);
  };
  EXPECT_EQ(designSpec("morvalen_top_rx_fft0_graph"),
            R"({"DataType":"cint16","PointSize":1024,"WindowSize":1024,"InverseFFT":false,)"
            R"("Shift":10,"SamplingRate":1000,"CascadeLength":2,"InterfaceType":"window",)"
            R"("ParallelPower":0,"DynamicPointSize":false})");
  EXPECT_EQ(designSpec("morvalen_top_rx_dyn_fft0_graph"),
            R"({"DataType":"cint16","PointSize":4096,"WindowSize":4096,"InverseFFT":true,)"
            R"("Shift":12,"SamplingRate":200,"CascadeLength":4,"InterfaceType":"stream",)"
            R"("ParallelPower":1,"DynamicPointSize":true})");
}

TEST_F(Cli, AGraphKeepsItsArrayShapeAndOrder) {
  const Outcome result = run({(examples / "graph.json").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  rapidjson::Document output = parse(result.out);
  const rapidjson::Document input = parse(slurp(examples / "graph.json"));
  ASSERT_TRUE(output.IsArray());
  ASSERT_EQ(output.Size(), input.Size());
  for (rapidjson::SizeType i = 0; i < output.Size(); ++i) {
    EXPECT_EQ(withoutSynthInfo(output[i]), compact(input[i]));
    EXPECT_NE(result.err.find("graph.json[" + std::to_string(i) + "] " +
                              input[i]["instance_name"].GetString() + ": synthesised"),
              std::string::npos)
        << result.err;
  }
  EXPECT_EQ(filesIn("morvalen"),
            (std::vector<std::string>{"morvalen_graph_rx_decimator_graph.json",
                                      "morvalen_graph_rx_fft_graph.json",
                                      "morvalen_graph_rx_mixer_graph.json"}));
}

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
  EXPECT_NE(result.err.find("<stdin> dds0: synthesised as morvalen_dds0_graph"),
            std::string::npos)
      << result.err;
  const rapidjson::Document output = parse(slurp(scratch_ / "out.json"));
  EXPECT_EQ(withoutSynthInfo(output), compact(parse(ddsMixer("dds0"))));
  EXPECT_EQ(filesIn("."), (std::vector<std::string>{"morvalen", "out.json"}))
      << "a temporary file was left behind";
  EXPECT_EQ(fs::status(scratch_ / "out.json").permissions() & fs::perms::others_read,
            fs::perms::others_read);
}

// The others are still synthesised and written; the failed ones come back as they went in.
TEST_F(Cli, ConversionErrorsAndRefusalsFailOnlyTheirOwnInstance) {
  const std::string graph = "[" + ddsMixer("good0") + "," + ddsMixer("letters", "abc") +
                            "," + ddsMixer("huge", "2147483648") + "," +
                            R"({"instance_name":"refused","class_name":)"
                            R"("tq::morvalen::dds_mixer::DdsMixer","tmpl_params":[]})" + "," +
                            ddsMixer("good1") + "]";
  const Outcome result = run({write("graph.json", graph).filename().string()});
  EXPECT_EQ(result.status, 1);
  for (const std::string line :
       {"graph.json[0] good0: synthesised",
        "graph.json[1] letters: failed: tmpl_params[1] \"WindowSize\": \"abc\" is not a decimal "
        "integer\n",
        "graph.json[2] huge: failed: tmpl_params[1] \"WindowSize\": \"2147483648\" is out of the "
        "32-bit range",
        "graph.json[3] refused: failed: no \"ctor_params\": ",
        "graph.json[4] good1: synthesised", "2 of 5 instances synthesised"})
    EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;

  const rapidjson::Document output = parse(result.out);
  const rapidjson::Document input = parse(graph);
  ASSERT_EQ(output.Size(), 5u);
  for (rapidjson::SizeType i = 0; i < 5; ++i) {
    const bool synthesised = i == 0 || i == 4;
    EXPECT_EQ(output[i].HasMember("synth_info"), synthesised) << i;
    EXPECT_EQ(withoutSynthInfo(output[i]), compact(input[i])) << i;
  }
  EXPECT_EQ(filesIn("morvalen"), (std::vector<std::string>{"morvalen_good0_graph.json",
                                                           "morvalen_good1_graph.json"}));

  // -q hides the lines of the instances synthesised and the summary, never a failure.
  const Outcome quiet = run({"--quiet", "graph.json"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err.find("synthesised"), std::string::npos) << quiet.err;
  for (const std::string line : {"graph.json[1] letters: failed: ", "graph.json[2] huge: failed: ",
                                 "graph.json[3] refused: failed: "})
    EXPECT_NE(quiet.err.find(line), std::string::npos) << line << "\n" << quiet.err;
}

// An instance of `className` with these lists ("" leaves a list out).
std::string describeInstance(const std::string& name, const std::string& className,
                             const std::string& tmpl, const std::string& ctor = "[]") {
  std::string text = R"({"instance_name":)" + name + R"(,"class_name":"tq::morvalen::)" +
                     className + R"(","tmpl_params":)" + tmpl;
  if (!ctor.empty()) text += R"(,"ctor_params":)" + ctor;
  return text + "}";
}

std::string entry(const std::string& name, const std::string& value) {
  return R"({"name":")" + name + R"(","value":")" + value + R"("})";
}

struct RefusalCase {
  std::string instanceName;  // JSON; empty for "c" and the case's place
  std::string className;
  std::string tmpl;
  std::string ctor;
  std::string reason;  // after "failed: ", and after "refused: " or "conversion error: "
  bool conversion = false;
};

// One case per reason kind, for each family where the kinds differ: the line names the list,
// the position, the name and what to write instead; --check gives the same reason, verdict by
// verdict, and writes nothing.
TEST_F(Cli, EveryRefusalSaysWhatToFixAndCheckAgrees) {
  const std::string fir = "fir::FirSrSym", dds = "dds_mixer::DdsMixer", fft = "fft::FftDit1Ch",
                    gemm = "gemm::MatrixMult";
  const std::string stream = entry("InterfaceType", "1");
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
  std::string graph = "[" + describeInstance("\"ok\"", gemm, "[]", "");  // never reads ctor_params
  const auto nameOf = [&](size_t at) {
    return cases[at].instanceName.empty() ? "\"c" + std::to_string(at + 1) + "\""
                                          : cases[at].instanceName;
  };
  for (size_t at = 0; at < cases.size(); ++at)
    graph += "," + describeInstance(nameOf(at), cases[at].className, cases[at].tmpl,
                                    cases[at].ctor);
  write("in.json", graph + "]");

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
    const std::string name = json.front() == '"' ? " " + json.substr(1, json.size() - 2) : "";
    const std::string label = "in.json[" + std::to_string(at + 1) + "]" + name + ": ";
    EXPECT_NE(synthesised.err.find(label + "failed: " + refused.reason + "\n"), std::string::npos)
        << refused.reason << "\n" << synthesised.err;
    EXPECT_NE(checked.err.find(label + (refused.conversion ? "conversion error: " : "refused: ") +
                               refused.reason + "\n"),
              std::string::npos)
        << refused.reason << "\n" << checked.err;
  }
  EXPECT_NE(checked.err.find("1 of " + std::to_string(cases.size() + 1) +
                             " instances read correctly"),
            std::string::npos);

  write("good.json", ddsMixer("good"));
  const Outcome good = run({"--check", "good.json"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(filesIn("."), (std::vector<std::string>{"good.json", "in.json", "morvalen"}));
}

struct BadInput {
  std::string name;
  std::string content;
  std::vector<std::string> message;  // key words, in any order
};

// Refused before anything is synthesised: exit 2, a message, no output, no design file.
TEST_F(Cli, BadInputIsRefusedBeforeAnySynthesis) {
  const std::string good = ddsMixer("good");
  const std::vector<BadInput> cases = {
      {"syntax.json", "[\n" + good + ",\n  {\"instance_name\" \"x\"}]",
       {"syntax.json:3:20: JSON syntax error: Missing a colon"}},
      {"empty.json", "", {"empty.json:1:1: JSON syntax error"}},
      {"nul.json", good + std::string(1, '\0') + "]", {"nul.json:1:", "NUL byte"}},
      {"million.json", std::string(1'000'000, '['), {"million.json:1:513: nested deeper than 512"}},
      {"deep.json", std::string(513, '[') + std::string(513, ']'), {"nested deeper than 512"}},
      {"unknown.json", "[" + good + R"(,{"instance_name":"top::x","class_name":"tq::Nope"}])",
       {"unknown.json[1] top::x: unknown class tq::Nope", "--list"}},
      {"noclass.json", R"({"instance_name":"top::y","tmpl_params":[]})",
       {"noclass.json top::y: no string \"class_name\"", "--list"}},
      {"numberclass.json", R"({"instance_name":"z","class_name":7})", {"no string \"class_name\""}},
      {"scalar.json", "[" + good + ",42]", {"scalar.json[1]: not an instance description"}},
  };
  for (const BadInput& bad : cases) {
    write(bad.name, bad.content);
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

TEST_F(Cli, UnreadableFilesAndPlacesAreRefused) {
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
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(filesIn("morvalen").empty()) << bad.message;
    EXPECT_EQ(filesIn("."), std::vector<std::string>{"good.json"}) << bad.message;
  }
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

// --format json: each instance a JSON object on a line of its own on standard output (file, JSON
// text from 1, index in the array, name, verdict or outcome, reason, warnings as data), the run's
// lines still on standard error; a synthesis's output then goes to -o.
TEST_F(Cli, FormatJsonTellsEachInstanceAsARecord) {
  write("in.json", "[" + ddsMixer("a", "256x") + ",\n" + ddsMixer("b") + "]\n" +
                       ddsMixer("c"));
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
  EXPECT_EQ(compact(checked[0]),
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

TEST_F(Cli, ListsTheRegistryInTheMapsOrder) {
  const Outcome result = run({"--list"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::pair<std::string, std::string>> rows;
  std::istringstream lines(result.out);
  for (std::string className, entryPoint; lines >> className >> entryPoint;)
    rows.emplace_back(className, entryPoint);
  ASSERT_EQ(rows.size(), size_t{MORVALEN_BLOCK_COUNT}) << result.out;  // common/blocks.def
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
  EXPECT_NE(std::find(rows.begin(), rows.end(),
                      std::pair<std::string, std::string>{"tq::morvalen::fft::DynPtFftDit1Ch",
                                                          "morvalenDynPtFFTDit1Ch"}),
            rows.end());
}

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

std::string synthInfoOf(const std::string& design) {
  return R"(,"synth_info":{"class_name":")" + design + R"(","ctor_params":[]})";
}

// The output is the input's bytes with "synth_info" inserted after each instance's last member:
// numbers, escapes, spacing and order as written, for a stream of texts as for one.
TEST_F(Cli, TheOutputKeepsTheInputsBytes) {
  const std::string dds = R"({"instance_name" : "a\u0041", "class_name":"tq::morvalen::dds_mixer::DdsMixer",)"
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

TEST_F(Cli, PrettyAndCompactReserialise) {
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
TEST_F(Cli, TheOutputGoesWhereItIsMeant) {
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
  EXPECT_EQ(filesIn("."), (std::vector<std::string>{"dangling.json", "fifo", "in.json", "link.json",
                                                    "morvalen", "new.json", "private.json",
                                                    "target.json"}));
}

TEST_F(Cli, AClosedStandardErrorNeverReachesTheOutputFile) {
  write("in.json", ddsMixer("a"));
  ChildStart start = synth({"-o", "out.json", "in.json"});
  start.closeStderr = true;
  EXPECT_EQ(run(start).status, 0);
  EXPECT_EQ(withoutSynthInfo(parse(slurp(scratch_ / "out.json"))), compact(parse(ddsMixer("a"))));
}

TEST_F(Cli, InstancesWithOneDesignNameAreRefused) {
  write("a.json", "[" + ddsMixer("rx::fir") + "," + ddsMixer("other") + "]");
  write("b.json", ddsMixer("rx_fir"));
  const Outcome result = run({"a.json", "b.json"});
  EXPECT_EQ(result.status, 2);
  for (const std::string label : {"a.json[0] rx::fir", "b.json rx_fir"})
    EXPECT_NE(result.err.find(label + ": design name morvalen_rx_fir_graph is shared by 2"),
              std::string::npos)
        << result.err;
  EXPECT_EQ(result.err.find("a.json[1]"), std::string::npos) << result.err;
  EXPECT_TRUE(filesIn("morvalen").empty());
}

// Text that is not UTF-8 JSON is named for what it is, at its position.
TEST_F(Cli, EncodingsAndBytesThatAreNotUtf8AreNamed) {
  const std::string good = ddsMixer("good");
  const std::vector<BadInput> cases = {
      {"bom.json", "\xef\xbb\xbf" + good, {"bom.json:1:1: a UTF-8 byte-order mark"}},
      {"utf16le.json", std::string("{\0\"\0", 4), {"utf16le.json:1:1: UTF-16 (little-endian)"}},
      {"utf16be.json", std::string("\xfe\xff\0{", 4), {"UTF-16 (big-endian, with a byte-order mark)"}},
      {"utf32.json", std::string("\0\0\0{", 4), {"UTF-32 (big-endian)"}},
      {"latin1.json", "[\n" + good + ",\"caf\xe9\"]", {"latin1.json:2:", ": not UTF-8 (byte 0xe9)"}},
      {"surrogate.json", "\"\xed\xa0\x80\"", {"surrogate.json:1:2: not UTF-8 (byte 0xed)"}},
      // A surrogate's escape without its other half is no character either.
      {"lone_high.json", "[\"a\\uD800\\n\"]",
       {"lone_high.json:1:4: a lone surrogate escape \\uD800, which is no character"}},
      {"lone_low.json", "\"\\udfff\\ud800\"",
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
  const Outcome zeros = run({"/dev/zero"});
  EXPECT_EQ(zeros.status, 2);
  EXPECT_NE(zeros.err.find("/dev/zero:1:1: a NUL byte"), std::string::npos) << zeros.err;
}

// A fault is found without reading on: the writer of the pipe never closes it. A tool that
// waits for more is seen asleep reading the emptied pipe, and ended.
TEST_F(Cli, AFaultIsFoundWithoutWaitingForTheEndOfTheInput) {
  const fs::path fifo = scratch_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int keepOpen = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(keepOpen, 0);
  ASSERT_EQ(::write(keepOpen, "[}", 2), 2);
  ChildStart start = synth({"fifo"});
  start.stuck = [&](pid_t pid) {
    int unread = -1;
    return ::ioctl(keepOpen, FIONREAD, &unread) == 0 && unread == 0 &&
           morvalen::test::blockedReading(pid, fifo);
  };
  const Outcome result = run(start);
  ::close(keepOpen);
  EXPECT_FALSE(result.stuck) << "the tool waited for the end of the input";
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("fifo:1:2: JSON syntax error"), std::string::npos) << result.err;
}

TEST_F(Cli, RepeatedProblemLinesAreCapped) {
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
TEST_F(Cli, WriteErrorsFailTheRun) {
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
TEST_F(Cli, AnOutputWriteThatFailsMidwayKeepsTheOldOutput) {
  std::string coefficients;
  for (int i = 0; i < 40000; ++i) coefficients += std::to_string(i % 97) + ", ";
  const std::string fir = describeFir(coefficients);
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
  write("fir.json", describeFir(coefficients));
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
    EXPECT_TRUE(left.size() <= 3 && std::all_of(left.begin(), left.end(), [](const std::string& name) {
                  return name == "fir.json" || name == "morvalen" || name == "out.json";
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

// The stand-in flow's reason is on the instance's line, when the description reads correctly:
// the path and the system's message, or the refused name, with its control characters escaped.
TEST_F(Cli, TheLineSaysWhyTheFlowFailed) {
  fs::create_directories(scratch_ / "linked");
  fs::create_directories(scratch_ / "elsewhere");
  fs::create_directory_symlink("../elsewhere", scratch_ / "linked" / "morvalen");
  morvalen::test::makeTheFlowFailIn(scratch_ / "file");
  fs::create_directories(scratch_ / "readonly");
  fs::permissions(scratch_ / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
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
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
  }
  EXPECT_TRUE(filesIn("elsewhere").empty());
  fs::permissions(scratch_ / "readonly", fs::perms::owner_all);
}

// A warning is a line after its instance's and changes nothing; --strict fails the instance
// before its entry point runs (no design file, the description written back as it came), and
// --check --strict counts it as not reading correctly.
TEST_F(Cli, WarningsChangeNothingButStrictStopsTheirInstance) {
  write("in.json", "[" + ddsMixer("warned", "256x") + "," + ddsMixer("clean") + "]");
  const std::string warning =
      "in.json[0] warned: warning: tmpl_params[1] \"WindowSize\": \"256x\" is read as 256 (the "
      "rest of the text is ignored) [number-tail-ignored]\n";
  const Outcome synthesised = run({"in.json"});
  EXPECT_EQ(synthesised.status, 0) << synthesised.err;
  EXPECT_NE(synthesised.err.find(
                "in.json[0] warned: synthesised as morvalen_warned_graph, design file "
                "morvalen/morvalen_warned_graph.json\n" + warning),
            std::string::npos)
      << synthesised.err;
  const Outcome checked = run({"--check", "in.json"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.err.find("in.json[0] warned: reads correctly as morvalen_warned_graph\n" +
                             warning),
            std::string::npos)
      << checked.err;
  EXPECT_EQ(run({"-q", "in.json"}).err, "") << "-q shows the warnings of a line it hides";

  fs::remove_all(scratch_ / "morvalen");
  const Outcome strict = run({"--strict", "in.json"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.err.find("in.json[0] warned: failed: --strict counts its warning as an error; "
                            "the entry point was not called\n" + warning),
            std::string::npos)
      << strict.err;
  EXPECT_NE(strict.err.find("in.json[1] clean: synthesised"), std::string::npos) << strict.err;
  EXPECT_EQ(filesIn("morvalen"), std::vector<std::string>{"morvalen_clean_graph.json"});
  const rapidjson::Document output = parse(strict.out);
  ASSERT_TRUE(output.IsArray() && output.Size() == 2) << strict.out;
  EXPECT_FALSE(output[0].HasMember("synth_info"));
  EXPECT_TRUE(output[1].HasMember("synth_info"));

  const Outcome strictCheck = run({"--check", "--strict", "in.json"});
  EXPECT_EQ(strictCheck.status, 1);
  EXPECT_NE(strictCheck.err.find("in.json[0] warned: refused: --strict counts its warning as an "
                                 "error\n" + warning),
            std::string::npos)
      << strictCheck.err;
  EXPECT_NE(strictCheck.err.find("1 of 2 instances read correctly"), std::string::npos);

  for (const std::string mode : {"--describe", "--schema", "--list"}) {
    const Outcome refused = run({mode, "--strict"});
    EXPECT_EQ(refused.status, 2) << mode;
    EXPECT_NE(refused.err.find(mode + " reads no instance: it takes no --strict"),
              std::string::npos)
        << refused.err;
  }
}

}  // namespace
