// morvalen-synth, run as a separate process in a scratch folder of its own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path examples = MORVALEN_EXAMPLES_DIR;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return {};
  std::string content(static_cast<size_t>(file.tellg()), '\0');
  file.seekg(0);
  file.read(content.data(), static_cast<std::streamsize>(content.size()));
  return content;
}

rapidjson::Document parse(const std::string& json) {
  rapidjson::Document document;
  document.Parse(json.c_str(), json.size());
  EXPECT_FALSE(document.HasParseError()) << json;
  return document;
}

std::string compact(const rapidjson::Value& value) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  value.Accept(writer);
  return text.GetString();
}

// The description as it went in: everything but a trailing "synth_info".
std::string withoutSynthInfo(const rapidjson::Value& description) {
  rapidjson::Document copy;
  copy.CopyFrom(description, copy.GetAllocator());
  if (copy.MemberCount() > 0 && std::string_view((copy.MemberEnd() - 1)->name.GetString()) ==
                                    "synth_info")
    copy.EraseMember(copy.MemberEnd() - 1);
  return compact(copy);
}

std::string describeDds(const std::string& instance, const std::string& windowSize = "256") {
  return R"({"instance_name":")" + instance +
         R"(","class_name":"tq::morvalen::dds_mixer::DdsMixer","tmpl_params":[)"
         R"({"name":"DataType","value":"cint16"},{"name":"WindowSize","value":")" +
         windowSize + R"("}],"ctor_params":[{"name":"phaseIncr","value":"1024"}]})";
}

// Every test works in a fresh folder, which is also the host's working directory.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "morvalen-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
  }
  void TearDown() override { fs::remove_all(scratch_); }

  fs::path write(const std::string& name, const std::string& content) const {
    std::ofstream(scratch_ / name, std::ios::binary) << content;
    return scratch_ / name;
  }

  // Runs morvalen-synth in the scratch folder; it must end by exiting, never by a signal.
  Outcome run(const std::vector<std::string>& args, const std::string& input = "") const {
    const fs::path in = write(".stdin", input);
    const fs::path out = scratch_ / ".stdout";
    const fs::path err = scratch_ / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, scratch_.c_str());
    std::vector<std::string> words{MORVALEN_SYNTH_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    Outcome result;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = slurp(out);
    result.err = slurp(err);
    for (const fs::path& stream : {in, out, err}) fs::remove(stream);
    return result;
  }

  // The names of the files in a folder below the scratch folder, sorted.
  std::vector<std::string> filesIn(const fs::path& folder) const {
    std::vector<std::string> names;
    if (fs::is_directory(scratch_ / folder))
      for (const auto& entry : fs::directory_iterator(scratch_ / folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path scratch_;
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
    args.push_back(entry.path().string());
    const rapidjson::Document input = parse(slurp(entry.path()));
    instances += input.IsArray() ? input.Size() : 1;
  }
  EXPECT_EQ(args.size(), 4u + 16u);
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
  const Outcome result = run({"-o", "out.json", "-"}, describeDds("dds0"));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.empty());
  EXPECT_NE(result.err.find("<stdin> dds0: synthesised as morvalen_dds0_graph"),
            std::string::npos)
      << result.err;
  const rapidjson::Document output = parse(slurp(scratch_ / "out.json"));
  EXPECT_EQ(withoutSynthInfo(output), compact(parse(describeDds("dds0"))));
  EXPECT_EQ(filesIn("."), (std::vector<std::string>{"morvalen", "out.json"}))
      << "a temporary file was left behind";
  EXPECT_EQ(fs::status(scratch_ / "out.json").permissions() & fs::perms::others_read,
            fs::perms::others_read);
}

// The others are still synthesised and written; the failed ones come back as they went in.
TEST_F(Cli, ConversionErrorsAndRefusalsFailOnlyTheirOwnInstance) {
  const std::string graph = "[" + describeDds("good0") + "," + describeDds("letters", "abc") +
                            "," + describeDds("huge", "2147483648") + "," +
                            R"({"instance_name":"refused","class_name":)"
                            R"("tq::morvalen::dds_mixer::DdsMixer","tmpl_params":[]})" + "," +
                            describeDds("good1") + "]";
  const Outcome result = run({write("graph.json", graph).filename().string()});
  EXPECT_EQ(result.status, 1);
  for (const std::string line :
       {"graph.json[0] good0: synthesised", "graph.json[1] letters: failed: a parameter value "
                                            "is not a decimal integer",
        "graph.json[2] huge: failed: a parameter value is out of the 32-bit range",
        "graph.json[3] refused: failed: the parameters were refused\n",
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

  const Outcome quiet = run({"--quiet", "graph.json"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err, "");
}

struct BadInput {
  std::string name;
  std::string content;
  std::vector<std::string> message;  // key words, in any order
};

// Refused before anything is synthesised: exit 2, a message, no output, no design file.
TEST_F(Cli, BadInputIsRefusedBeforeAnySynthesis) {
  const std::string good = describeDds("good");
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
    const Outcome result = run({bad.name});
    EXPECT_EQ(result.status, 2) << bad.name;
    for (const std::string& words : bad.message)
      EXPECT_NE(result.err.find(words), std::string::npos) << words << "\n" << result.err;
    EXPECT_EQ(result.out, "") << bad.name;
    EXPECT_TRUE(filesIn("morvalen").empty()) << bad.name << " synthesised something";
  }
}

TEST_F(Cli, UnreadableFilesAndPlacesAreRefused) {
  write("good.json", describeDds("good"));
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
    EXPECT_TRUE(filesIn("morvalen").empty()) << bad.message;
    EXPECT_EQ(filesIn("."), std::vector<std::string>{"good.json"}) << bad.message;
  }
}

TEST_F(Cli, UsageErrorsPointAtHelp) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"--bogus", "a.json"}, {"-x", "a.json"},
                                             {"a.json", "-o"}, {"--output=", "a.json"},
                                             {"--list", "a.json"}}) {
    const Outcome result = run(args);
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(args);
    EXPECT_NE(result.err.find("Try 'morvalen-synth --help'."), std::string::npos) << result.err;
  }
}

TEST_F(Cli, ListsTheRegistryInTheMapsOrder) {
  const Outcome result = run({"--list"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::pair<std::string, std::string>> rows;
  std::istringstream lines(result.out);
  for (std::string className, entryPoint; lines >> className >> entryPoint;)
    rows.emplace_back(className, entryPoint);
  ASSERT_EQ(rows.size(), 15u) << result.out;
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

}  // namespace
