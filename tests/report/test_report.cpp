// The run's JSON as the report page holds it: every text back as it was, none able to end the
// script element that holds it.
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

}  // namespace
}  // namespace morvalen::synth
