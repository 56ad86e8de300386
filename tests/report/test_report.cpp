// The run's JSON as the report page holds it: every text back as it was, none able to end the
// script element that holds it.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "report.hpp"

namespace morvalen::synth {
namespace {

std::string runData(const std::string& page) {
  constexpr std::string_view open = R"(<script type="application/json" id="run-data">)";
  const size_t start = page.find(open);
  if (start == std::string::npos) return {};
  const size_t end = page.find("</script>", start);
  return page.substr(start + open.size(), end - start - open.size());
}

TEST(Report, TextsThatLookLikeMarkupStayDataInThePage) {
  const std::string nasty[] = {"</script><script>alert(1)</script>", "<!--<script>", "<b>x</b>",
                               std::string("nul\0and \xe2\x80\xa8 line", 15)};
  RunReport run;
  run.version = "1.2.3";
  run.pageFolder = "/work/out";
  for (const std::string& text : nasty) {
    rapidjson::Document description;
    description.Parse(R"({"instance_name":"","class_name":"c"})");
    description["instance_name"].SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()),
                                          description.GetAllocator());
    ReportedInstance& row = addInstance(run, text, description);
    row.reason = text;
    row.designFileAbsolute = "/work/out/morvalen/" + text + ".json";
  }
  run.instances[0].outcome = Outcome::kSynthesised;

  const std::string json = runData(reportPage(run));
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(json.find('<'), std::string::npos);
  rapidjson::Document data;
  data.Parse(json.data(), json.size());
  ASSERT_FALSE(data.HasParseError());
  EXPECT_EQ(data["counts"]["synthesised"].GetUint(), 1u);
  EXPECT_EQ(data["counts"]["failed"].GetUint(), 3u);
  for (rapidjson::SizeType i = 0; i < data["instances"].Size(); ++i) {
    const rapidjson::Value& row = data["instances"][i];
    const auto asText = [](const rapidjson::Value& value) {
      return std::string(value.GetString(), value.GetStringLength());
    };
    EXPECT_EQ(asText(row["label"]), nasty[i]);
    EXPECT_EQ(asText(row["reason"]), nasty[i]);
    EXPECT_EQ(asText(row["description"]["instance_name"]), nasty[i]);
    EXPECT_EQ(asText(row["class_name"]), "c");
    EXPECT_EQ(asText(row["design_file_link"]), "morvalen/" + nasty[i] + ".json");
  }
}

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// morvalen-synth run from `folder` with a shell command line; its exit status.
int synthIn(const fs::path& folder, const std::string& arguments) {
  const std::string command = "cd '" + folder.string() + "' && '" MORVALEN_SYNTH_PATH "' -q " +
                              arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ReportRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "morvalen-report-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
  }
  void TearDown() override { fs::remove_all(scratch_); }
  fs::path scratch_;
};

// The page is named from the folder the tool started in, its links from the page's own folder,
// though the synthesis runs in the -C folder.
TEST_F(ReportRun, PageAndLinksResolveFromWhereTheyAreNamed) {
  fs::create_directories(scratch_ / "pages");
  fs::create_directories(scratch_ / "work");
  ASSERT_EQ(synthIn(scratch_, "-C work -o out.json --report pages/run.html '" MORVALEN_EXAMPLES_DIR
                              "/dds_mixer.json'"),
            0);
  rapidjson::Document data;
  const std::string json = runData(slurp(scratch_ / "pages" / "run.html"));
  data.Parse(json.data(), json.size());
  ASSERT_FALSE(data.HasParseError()) << json;
  const rapidjson::Value& row = data["instances"][0];
  EXPECT_STREQ(row["outcome"].GetString(), "synthesised");
  EXPECT_STREQ(row["design_file_link"].GetString(),
               "../work/morvalen/morvalen_top_tx_dds0_graph.json");
  EXPECT_TRUE(fs::is_regular_file(scratch_ / "pages" / row["design_file_link"].GetString()));
  EXPECT_STREQ(row["design_document"]["Design-Name"].GetString(), "morvalen_top_tx_dds0_graph");
  EXPECT_STREQ(row["description"]["instance_name"].GetString(), "top::tx::dds0");
  EXPECT_FALSE(row["description"].HasMember("synth_info"));
}

TEST_F(ReportRun, UnwritablePageStopsTheRunBeforeSynthesis) {
  EXPECT_EQ(synthIn(scratch_, "-o out.json --report missing/run.html '" MORVALEN_EXAMPLES_DIR
                              "/dds_mixer.json'"),
            2);
  EXPECT_FALSE(fs::exists(scratch_ / "morvalen"));
  EXPECT_FALSE(fs::exists(scratch_ / "out.json"));
}

}  // namespace
}  // namespace morvalen::synth
