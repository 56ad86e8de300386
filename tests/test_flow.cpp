// The stand-in synthesis flow: the design file it writes and every refusal.
#include <morvalen/flow.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh scratch folder, so nothing it writes can land elsewhere unseen.
class StandInFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    scratch_ = fs::temp_directory_path() /
               ("morvalen-flow-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    fs::current_path(scratch_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(scratch_);
  }

  static rapidjson::Document design(const std::string& json) {
    rapidjson::Document document;
    document.Parse(json.c_str());
    return document;
  }

  // Every path below the scratch folder, relative to it.
  std::vector<std::string> written() const {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(scratch_))
      paths.push_back(fs::relative(entry.path(), scratch_).string());
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path previous_;
  fs::path scratch_;
};

const std::string goodDesign =
    R"({"Design-Name":"morvalen_dds0_graph","Design-Type":"DDS_MIXER",)"
    R"("Design-Spec":{"DataType":"cint16","WindowSize":64},"OutputDir":"morvalen"})";

TEST_F(StandInFlow, WritesThePrettyPrintedDesignIntoTheOutputFolder) {
  rapidjson::Document document = design(goodDesign);
  for (int32_t mode : {0, 1}) {
    ASSERT_EQ(morvalenFlow(&document, mode), MORVALEN_FLOW_OK);
    EXPECT_EQ(written(), (std::vector<std::string>{"morvalen", "morvalen/morvalen_dds0_graph.json"}));
    const std::string text = read("morvalen/morvalen_dds0_graph.json");
    EXPECT_NE(text.find("\n    \"Design-Spec\": {"), std::string::npos) << text;
    rapidjson::Document back;
    back.Parse(text.c_str());
    EXPECT_TRUE(back == document);
  }
}

TEST_F(StandInFlow, ReplacesAnEarlierDesignFileWhole) {
  fs::create_directory("morvalen");
  std::ofstream("morvalen/morvalen_dds0_graph.json") << std::string(100000, 'x');
  rapidjson::Document document = design(goodDesign);
  ASSERT_EQ(morvalenFlow(&document, 0), MORVALEN_FLOW_OK);
  EXPECT_EQ(read("morvalen/morvalen_dds0_graph.json").find('x'), std::string::npos);
  EXPECT_EQ(written().size(), 2u);  // no temporary file left behind
}

struct Refusal {
  std::string json;
  int32_t mode;
  int32_t answer;
};

class StandInFlowRefusal : public StandInFlow,
                           public ::testing::WithParamInterface<Refusal> {};

TEST_P(StandInFlowRefusal, AnswersItsCodeAndWritesNothing) {
  rapidjson::Document document = design(GetParam().json);
  EXPECT_EQ(morvalenFlow(&document, GetParam().mode), GetParam().answer) << GetParam().json;
  EXPECT_TRUE(written().empty());
}

std::string withEnvelope(const std::string& name, const std::string& type,
                         const std::string& spec, const std::string& outputDir) {
  return R"({"Design-Name":)" + name + R"(,"Design-Type":)" + type + R"(,"Design-Spec":)" +
         spec + R"(,"OutputDir":)" + outputDir + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandInFlowRefusal,
    ::testing::Values(
        Refusal{goodDesign, 2, MORVALEN_FLOW_BAD_MODE},
        Refusal{goodDesign, -1, MORVALEN_FLOW_BAD_MODE},
        Refusal{R"([])", 0, MORVALEN_FLOW_BAD_ENVELOPE},
        Refusal{R"({"Design-Name":"n","Design-Type":"GEMM"})", 1, MORVALEN_FLOW_BAD_ENVELOPE},
        Refusal{withEnvelope(R"("")", R"("FIR")", "{}", R"("out")"), 0, MORVALEN_FLOW_BAD_ENVELOPE},
        Refusal{withEnvelope("7", R"("FIR")", "{}", R"("out")"), 0, MORVALEN_FLOW_BAD_ENVELOPE},
        Refusal{withEnvelope(R"("n")", R"("IIR")", "{}", R"("out")"), 0, MORVALEN_FLOW_BAD_ENVELOPE},
        Refusal{withEnvelope(R"("n")", R"("fir")", "{}", R"("out")"), 0, MORVALEN_FLOW_BAD_ENVELOPE},
        Refusal{withEnvelope(R"("n")", R"("FIR")", "[]", R"("out")"), 0, MORVALEN_FLOW_BAD_ENVELOPE},
        Refusal{withEnvelope(R"("n")", R"("FIR")", "{}", R"("")"), 0, MORVALEN_FLOW_BAD_ENVELOPE},
        Refusal{withEnvelope(R"("n")", R"("FIR")", "{}", "null"), 0, MORVALEN_FLOW_BAD_ENVELOPE},
        Refusal{withEnvelope(R"("../n")", R"("FIR")", "{}", R"("out")"), 0, MORVALEN_FLOW_UNSAFE_NAME},
        Refusal{withEnvelope(R"("a/b")", R"("FIR")", "{}", R"("out")"), 0, MORVALEN_FLOW_UNSAFE_NAME},
        Refusal{withEnvelope(R"("..")", R"("FIR")", "{}", R"("out")"), 0, MORVALEN_FLOW_UNSAFE_NAME},
        Refusal{withEnvelope(R"(".")", R"("FIR")", "{}", R"("out")"), 0, MORVALEN_FLOW_UNSAFE_NAME},
        Refusal{withEnvelope(R"("n\u0000.json")", R"("FIR")", "{}", R"("out")"), 0, MORVALEN_FLOW_UNSAFE_NAME},
        Refusal{withEnvelope(R"("n")", R"("FIR")", "{}", R"("/tmp")"), 0, MORVALEN_FLOW_UNSAFE_NAME},
        Refusal{withEnvelope(R"("n")", R"("FIR")", "{}", R"("..")"), 0, MORVALEN_FLOW_UNSAFE_NAME},
        Refusal{withEnvelope(R"("n")", R"("FIR")", "{}", R"("a/b")"), 0, MORVALEN_FLOW_UNSAFE_NAME}));

TEST_F(StandInFlow, RefusesANullDocument) {
  EXPECT_EQ(morvalenFlow(nullptr, 0), MORVALEN_FLOW_BAD_ENVELOPE);
}

TEST_F(StandInFlow, AnOutputFolderThatCannotBeMadeIsAnIoError) {
  std::ofstream("morvalen") << "a file, not a folder";
  rapidjson::Document document = design(goodDesign);
  EXPECT_EQ(morvalenFlow(&document, 0), MORVALEN_FLOW_IO_ERROR);
  EXPECT_EQ(written(), std::vector<std::string>{"morvalen"});
}

TEST_F(StandInFlow, ANameTooLongForAFileIsAnIoError) {
  rapidjson::Document document =
      design(withEnvelope('"' + std::string(300, 'n') + '"', R"("FFT")", "{}", R"("out")"));
  EXPECT_EQ(morvalenFlow(&document, 0), MORVALEN_FLOW_IO_ERROR);
  EXPECT_EQ(written(), std::vector<std::string>{"out"});
}

TEST_F(StandInFlow, ConcurrentCallsOnDifferentDocumentsAllLand) {
  constexpr int threads = 8;
  constexpr int callsEach = 50;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t] {
      for (int call = 0; call < callsEach; ++call) {
        rapidjson::Document document = design(withEnvelope(
            "\"d" + std::to_string(t) + "_" + std::to_string(call % 5) + "\"", R"("FIR")",
            R"({"Taps":)" + std::to_string(call) + "}", R"("morvalen")"));
        EXPECT_EQ(morvalenFlow(&document, 0), MORVALEN_FLOW_OK);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(written().size(), 1u + threads * 5);
  EXPECT_NE(read("morvalen/d3_4.json").find("\"Taps\": 49"), std::string::npos);
}

}  // namespace
