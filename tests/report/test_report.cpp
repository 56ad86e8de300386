// SPDX-License-Identifier: Apache-2.0
// The run report: the run's JSON as the page holds it (every text back as it was, none able to
// end the script element that holds it), and --report as morvalen-synth writes it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "common/utf8.hpp"
#include "input/input.hpp"
#include "report/report.hpp"
#include "child_process.hpp"
#include "read_file.hpp"
#include "run/result.hpp"
#include "scratch_folder.hpp"

namespace morvalen::synth {
namespace {

namespace fs = std::filesystem;

// The texts of the page's application/json elements: the run's JSON, then each element of
// readings.
struct PageParts {
  std::string run;
  std::vector<std::string> readings;
};

PageParts pageParts(const std::string& page) {
  constexpr std::string_view runOpen = R"(<script type="application/json" id="run-data">)";
  constexpr std::string_view readingsOpen = R"(<script type="application/json" class="readings">)";
  PageParts parts;
  const auto element = [&page](size_t start, std::string_view open) {
    const size_t end = page.find("</script>", start);
    return page.substr(start + open.size(), end - start - open.size());
  };
  const size_t start = page.find(runOpen);
  if (start == std::string::npos) return parts;
  parts.run = element(start, runOpen);
  for (size_t at = page.find(readingsOpen); at != std::string::npos; at = page.find(readingsOpen, at + 1))
    parts.readings.push_back(element(at, readingsOpen));
  return parts;
}

std::string runData(const std::string& page) { return pageParts(page).run; }

std::string textOf(const rapidjson::Value& value) {
  return {value.GetString(), value.GetStringLength()};
}

using morvalen::test::slurp;

class Scratch : public ::testing::Test {
 protected:
  const morvalen::test::ScratchFolder folder_{"morvalen-report"};
  const fs::path scratch_ = folder_.path();
};

using Report = Scratch;

TEST_F(Report, TextsThatLookLikeMarkupStayDataInThePage) {
  const std::string nasty[] = {"</script><script>alert(1)</script>", "<!--<script>", "<b>x</b>",
                               "nul\\u0000and \xe2\x80\xa8 line"};
  const std::string decoded[] = {nasty[0], nasty[1], nasty[2],
                                 std::string("nul\0and \xe2\x80\xa8 line", 16)};
  std::string input;
  for (const std::string& text : nasty)
    input += R"({"instance_name":")" + text + R"(","class_name":")" + text + "\"}\n";
  // What the block library read goes into the readings: a coefficient and a type word of markup.
  input += R"({"instance_name":"x","class_name":"tq::morvalen::fir::FirSrAsym",)"
           R"("tmpl_params":[{"name":"DataType","value":"cint16"},{"name":"FirLength","value":"3"}],)"
           R"("ctor_params":[{"name":"Coeffs","value":"{1, </script><!--, 3}"}]})"
           "\n";
  const fs::path file = scratch_ / "nasty.json";
  std::ofstream(file) << input;
  ScannedFile scanned;
  scanned.label = "nasty.json";
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_TRUE(scanFile(fd, scanned, [](const std::string& line) { ADD_FAILURE() << line; }));
  ::close(fd);
  ASSERT_EQ(scanned.instances.size(), 5u);

  RunFacts facts;
  facts.plugin = nasty[0];
  ReportPage run(facts, (scratch_ / "r.html").string());
  for (size_t i = 0; i < 5; ++i) {
    InstanceResult result;
    result.label = instanceLabel(scanned, scanned.instances[i]);
    result.outcome = i == 0 ? Outcome::Synthesised : Outcome::Refused;
    result.reason = i < 4 ? nasty[i] : "";
    if (i == 0) result.designName = nasty[i];
    run.record(result, scanned, scanned.instances[i]);
  }

  const PageParts parts = pageParts(run.page());
  const std::string& json = parts.run;
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(json.find('<'), std::string::npos);
  ASSERT_EQ(parts.readings.size(), 1u);
  EXPECT_EQ(parts.readings[0].find('<'), std::string::npos);
  rapidjson::Document readings;
  readings.Parse(parts.readings[0].data(), parts.readings[0].size());
  ASSERT_FALSE(readings.HasParseError()) << parts.readings[0];
  ASSERT_TRUE(readings.IsArray());
  ASSERT_EQ(readings.Size(), 5u);
  for (rapidjson::SizeType i = 0; i < 4; ++i) EXPECT_TRUE(readings[i].IsNull()) << "no block reads " << nasty[i];
  EXPECT_EQ(textOf(readings[4]["read"][2]["text"]), "{1, </script><!--, 3}");
  EXPECT_FALSE(readings[4].HasMember("coefficients")) << "a word is no coefficient";
  rapidjson::Document data;
  data.Parse(json.data(), json.size());
  ASSERT_FALSE(data.HasParseError()) << json;
  EXPECT_EQ(textOf(data["plugin"]), decoded[0]);
  EXPECT_EQ(data["counts"]["synthesised"].GetUint(), 1u);
  EXPECT_EQ(data["counts"]["refused"].GetUint(), 4u);
  EXPECT_EQ(data["counts"]["failed"].GetUint(), 0u);
  for (rapidjson::SizeType i = 0; i < 4; ++i) {
    const rapidjson::Value& row = data["instances"][i];
    EXPECT_EQ(textOf(row["reason"]), nasty[i]);
    EXPECT_EQ(textOf(row["class_name"]), decoded[i]);
    EXPECT_EQ(row.HasMember("design_name"), i == 0) << "only a synthesised row has a design";
    EXPECT_FALSE(row.HasMember("description")) << "the page reads no description";
  }
  EXPECT_EQ(textOf(data["instances"][0]["design_name"]), nasty[0]);
}

// A shell command run in `folder`, its standard error into errors.txt there; its exit status.
int shellIn(const fs::path& folder, const std::string& command) {
  morvalen::test::ChildStart start;
  start.argv = {"/bin/sh", "-c", "{ " + command + "; } 2>errors.txt"};
  start.directory = folder;
  return morvalen::test::runChild(start).status;
}

// morvalen-synth run in `folder` with a shell command line, its standard output dropped.
int synthIn(const fs::path& folder, const std::string& arguments) {
  return shellIn(folder, "'" MORVALEN_SYNTH_PATH "' " + arguments + " >/dev/null");
}

rapidjson::Document pageData(const fs::path& page) {
  rapidjson::Document data;
  const std::string json = runData(slurp(page));
  data.Parse(json.data(), json.size());
  EXPECT_FALSE(data.HasParseError()) << page;
  return data;
}

// The readings of every row of the page, in row order, and how many each element held.
struct PageReadings {
  rapidjson::Document all;
  std::vector<size_t> sizes;
};

PageReadings pageReadings(const fs::path& page) {
  PageReadings readings;
  readings.all.SetArray();
  for (const std::string& text : pageParts(slurp(page)).readings) {
    EXPECT_EQ(text.find('<'), std::string::npos);
    rapidjson::Document element;
    element.Parse(text.data(), text.size());
    EXPECT_TRUE(!element.HasParseError() && element.IsArray()) << text.substr(0, 200);
    if (element.HasParseError() || !element.IsArray()) continue;
    readings.sizes.push_back(element.Size());
    for (auto& reading : element.GetArray())
      readings.all.PushBack(rapidjson::Value(reading, readings.all.GetAllocator()), readings.all.GetAllocator());
  }
  return readings;
}

using ReportRun = Scratch;

// The page is named from the folder the tool started in, its links from the page's own folder,
// though the synthesis runs in the -C folder; the design is found in either output style.
TEST_F(ReportRun, PageAndLinksResolveFromWhereTheyAreNamed) {
  fs::create_directories(scratch_ / "pages");
  fs::create_directories(scratch_ / "work");
  for (const std::string style : {"", "--pretty", "--compact"}) {
    ASSERT_EQ(synthIn(scratch_, "-q -C work -o out.json --report pages/run.html " + style +
                                    " '" MORVALEN_EXAMPLES_DIR "/dds_mixer.json'"),
              0)
        << style;
    const rapidjson::Document data = pageData(scratch_ / "pages" / "run.html");
    ASSERT_TRUE(data.IsObject());
    const rapidjson::Value& row = data["instances"][0];
    EXPECT_STREQ(row["outcome"].GetString(), "synthesised");
    EXPECT_STREQ(row["design_name"].GetString(), "morvalen_top_tx_dds0_graph") << style;
    EXPECT_STREQ(row["design_file"].GetString(), "work/morvalen/morvalen_top_tx_dds0_graph.json");
    EXPECT_STREQ(row["design_file_link"].GetString(),
                 "../work/morvalen/morvalen_top_tx_dds0_graph.json");
    EXPECT_FALSE(row.HasMember("design_document")) << "the page links the design file";
  }
}

// Each row says what the terminal said of the instance, word for word.
TEST_F(ReportRun, OutcomesAndReasonsAreThoseTheTerminalTells) {
  ASSERT_EQ(synthIn(scratch_, "-o out.json --report run.html '" MORVALEN_SOURCE_DIR
                              "/tests/report/refusals.json' '" MORVALEN_EXAMPLES_DIR
                              "/fft_dit_1ch.json'"),
            1);
  const std::string errors = slurp(scratch_ / "errors.txt");
  const rapidjson::Document data = pageData(scratch_ / "run.html");
  ASSERT_TRUE(data.IsObject());
  const rapidjson::Value& rows = data["instances"];
  ASSERT_EQ(rows.Size(), 7u);
  // The page tells a description the plug-in refused from a flow that failed; the terminal says
  // "failed" for both.
  for (const auto& row : rows.GetArray()) {
    const std::string outcome = row["outcome"].GetString();
    const std::string line =
        textOf(row["label"]) + ": " +
        (outcome == "synthesised" ? "synthesised as " + textOf(row["design_name"]) + ", design file "
                                  : "failed: " + textOf(row["reason"]) + "\n");
    EXPECT_NE(errors.find(line), std::string::npos) << line << " not in\n" << errors;
  }
  EXPECT_EQ(data["counts"]["refused"].GetUint(), 3u);
  EXPECT_EQ(data["counts"]["failed"].GetUint(), 1u);
  EXPECT_EQ(data["counts"]["synthesised"].GetUint(), 3u);
}

// A -C folder of any name: the page stays UTF-8 (the name shown with escapes), and each link is
// a relative URL to the file the flow was seen to write, every other byte percent-encoded, so
// no name becomes a scheme, a fragment or a query.
TEST_F(ReportRun, LinksAreEncodedAndThePageStaysUtf8) {
  const std::string folder = "javascript:a#b?c%d \xff";
  fs::create_directories(scratch_ / folder);
  ASSERT_EQ(synthIn(scratch_, "-q -C '" + folder + "' -o out.json --report run.html '" MORVALEN_EXAMPLES_DIR
                              "/dds_mixer.json'"),
            0);
  const std::string page = slurp(scratch_ / "run.html");
  for (size_t at = 0; at < page.size();) {
    const size_t length = morvalen::utf8SequenceLength(std::string_view(page).substr(at));
    ASSERT_NE(length, 0u) << "not UTF-8 at byte " << at;
    at += length;
  }
  const rapidjson::Document data = pageData(scratch_ / "run.html");
  ASSERT_TRUE(data.IsObject());
  EXPECT_STREQ(data["directory"].GetString(), "javascript:a#b?c%d \\xff");
  const rapidjson::Value& row = data["instances"][0];
  EXPECT_STREQ(row["design_file_link"].GetString(),
               "./javascript%3Aa%23b%3Fc%25d%20%FF/morvalen/morvalen_top_tx_dds0_graph.json");
  const std::string flow = data["flow"].GetString();
  EXPECT_EQ(flow, fs::path(flow).lexically_normal().string()) << "the flow's path as loaded";
  EXPECT_STREQ(row["family"].GetString(), "dds");
  EXPECT_FALSE(row.HasMember("reason")) << "a synthesised row has a design, not a reason";
}

// --check writes the page and nothing else: each row the verdict the terminal told, and every
// class's parameters with the kinds and starting values of --describe.
// What the run knows of each instance beyond its outcome reaches its row: the warnings, the time,
// how a worker ended, the flow's output and its log.
TEST_F(ReportRun, RowsCarryWarningsTimesEndingsAndTheFlowsOutput) {
  const std::string mixer = slurp(MORVALEN_EXAMPLES_DIR "/dds_mixer.json");
  const auto named = [&](const std::string& name, const std::string& phase) {
    std::string text = mixer;
    text.replace(text.find("top::tx::dds0"), 13, name);
    if (!phase.empty()) text.replace(text.find("\"429496730\""), 11, "\"" + phase + "\"");
    return text;
  };
  std::ofstream(scratch_ / "in.json") << "[" << named("top::prints", "12.5") << ","
                                      << named("top::crashes", "") << "]";
  ASSERT_EQ(synthIn(scratch_, "-q -o out.json --report run.html --plugin '" MORVALEN_MISBEHAVING_PLUGIN
                              "' in.json"),
            1);
  const rapidjson::Document data = pageData(scratch_ / "run.html");
  ASSERT_TRUE(data.IsObject());
  const rapidjson::Value& prints = data["instances"][0];
  ASSERT_TRUE(prints.HasMember("warnings")) << runData(slurp(scratch_ / "run.html")).substr(0, 2000);
  const rapidjson::Value& warning = prints["warnings"][0];
  EXPECT_EQ(textOf(warning["path"]), "ctor_params[1]");
  EXPECT_EQ(textOf(warning["code"]), "number-tail-ignored");
  EXPECT_NE(textOf(warning["message"]).find("\"12.5\" is read as 12"), std::string::npos);
  EXPECT_EQ(data["warnings"]["instances"].GetUint(), 1u);
  EXPECT_EQ(data["warnings"]["warnings"].GetUint(), 1u);
  EXPECT_TRUE(prints["seconds"].IsNumber());
  ASSERT_TRUE(prints.HasMember("flow_output"));
  EXPECT_GT(prints["flow_output"]["bytes"].GetUint64(), 0u);
  EXPECT_STREQ(prints["flow_output"]["log_file"].GetString(), "morvalen-logs/morvalen_top_prints_graph.txt");
  EXPECT_TRUE(fs::exists(scratch_ / prints["flow_output"]["log_file_link"].GetString()));
  const rapidjson::Value& crashes = data["instances"][1];
  EXPECT_STREQ(crashes["outcome"].GetString(), "failed");
  EXPECT_STREQ(crashes["ended"].GetString(), "the worker ended");

  // Alone in its run, so that --timeout stops no other instance on a busy machine.
  std::ofstream(scratch_ / "hangs.json") << named("top::hangs", "");
  ASSERT_EQ(synthIn(scratch_, "-q --timeout 0.5 -o out.json --report run.html --plugin '"
                              MORVALEN_MISBEHAVING_PLUGIN "' hangs.json"),
            1);
  const rapidjson::Document timedOut = pageData(scratch_ / "run.html");
  const rapidjson::Value& hangs = timedOut["instances"][0];
  EXPECT_STREQ(hangs["outcome"].GetString(), "failed");
  ASSERT_TRUE(hangs.HasMember("ended"));
  EXPECT_STREQ(hangs["ended"].GetString(), "timed out");
}

TEST_F(ReportRun, ACheckRunWritesOnlyThePage) {
  ASSERT_EQ(synthIn(scratch_, "--check --report run.html '" MORVALEN_SOURCE_DIR
                              "/tests/report/refusals.json' '" MORVALEN_EXAMPLES_DIR
                              "/fft_dit_1ch.json'"),
            1);
  EXPECT_FALSE(fs::exists(scratch_ / "morvalen")) << "--check ran the flow";
  const std::string errors = slurp(scratch_ / "errors.txt");
  const rapidjson::Document data = pageData(scratch_ / "run.html");
  ASSERT_TRUE(data.IsObject());
  EXPECT_STREQ(data["mode"].GetString(), "check");
  size_t readable = 0;
  for (const auto& row : data["instances"].GetArray()) {
    const std::string outcome = row["outcome"].GetString();
    ASSERT_TRUE(outcome == "readable" || outcome == "unreadable") << outcome;
    if (outcome == "readable") ++readable;
    EXPECT_NE(errors.find(textOf(row["label"]) + ": "), std::string::npos);
  }
  EXPECT_GT(readable, 0u);
  const rapidjson::Value& fft = data["blocks"]["tq::morvalen::fft::FftDit1Ch"]["parameters"];
  ASSERT_TRUE(fft.IsArray());
  const auto rate = std::find_if(fft.Begin(), fft.End(), [](const rapidjson::Value& row) {
    return textOf(row["name"]) == "SamplingRate";
  });
  ASSERT_NE(rate, fft.End());
  EXPECT_EQ(textOf((*rate)["start"]), "200");
}

// What the block library read of each row, for the page, which reads no parameter itself: the
// Design-Spec with the block's fixes, each entry taken, the coefficients as numbers; of a refused
// description the entries up to the refusal and no Design-Spec.
TEST_F(ReportRun, EachRowCarriesWhatTheBlockLibraryRead) {
  ASSERT_EQ(synthIn(scratch_, "--check --report run.html '" MORVALEN_SOURCE_DIR
                              "/tests/report/refusals.json' '" MORVALEN_EXAMPLES_DIR
                              "/fir_decimate_hb.json'"),
            1);
  const rapidjson::Document data = pageData(scratch_ / "run.html");
  ASSERT_TRUE(data.IsObject());
  EXPECT_EQ(data["counts"]["readable"].GetUint(), 4u);
  EXPECT_EQ(data["counts"]["unreadable"].GetUint(), 3u);
  EXPECT_FALSE(data["counts"].HasMember("synthesised")) << "a check synthesises nothing";
  const PageReadings readings = pageReadings(scratch_ / "run.html");
  ASSERT_EQ(readings.all.Size(), data["instances"].Size());

  const rapidjson::Value& misspelt = readings.all[0];
  EXPECT_FALSE(misspelt.HasMember("design_spec"));
  ASSERT_EQ(misspelt["read"].Size(), 1u) << "the reader stops at the refused entry";
  EXPECT_EQ(textOf(misspelt["read"][0]["name"]), "DataType");
  EXPECT_FALSE(readings.all[5].HasMember("coefficients")) << "\"<b>x</b>\" is no integer";

  const rapidjson::Value& halfBand = readings.all[6];
  const rapidjson::Value& design = halfBand["design_spec"];
  EXPECT_EQ(design["Decimation-Factor"].GetInt(), 2) << "the block's own factor, though none was given";
  EXPECT_EQ(design["Number-of-Taps"].GetInt(), 23);
  EXPECT_TRUE(design["HalfBand"].GetBool());
  const rapidjson::Value& coefficients = halfBand["coefficients"];
  ASSERT_EQ(coefficients.Size(), 7u);
  EXPECT_EQ(coefficients[0].GetDouble(), -76);
  EXPECT_EQ(coefficients[6].GetDouble(), 16420);
  const rapidjson::Value& taps = halfBand["taps"];
  ASSERT_EQ(taps.Size(), 23u) << "the half-band listing stands for all the taps";
  EXPECT_EQ(taps[1].GetDouble(), 0);
  EXPECT_EQ(taps[11].GetDouble(), 16420);
  EXPECT_EQ(taps[22].GetDouble(), -76);
  bool sawCoeffs = false;
  for (const auto& entry : halfBand["read"].GetArray()) {
    EXPECT_NE(textOf(entry["name"]), "DecimateFactor");
    if (textOf(entry["name"]) != "Coeffs") continue;
    sawCoeffs = true;
    EXPECT_EQ(textOf(entry["list"]), "ctor_params");
    EXPECT_EQ(entry["position"].GetUint(), 0u);
    EXPECT_EQ(textOf(entry["text"]), "{-76, 178, -521, 1266, -2931, 10259, 16420}");
  }
  EXPECT_TRUE(sawCoeffs);
}

// The readings come in elements of a bounded size, which the run's JSON names by their first
// row, so that the page parses only the element of a row it opens; each row's reading is in its
// place.
TEST_F(ReportRun, ReadingsComeInElementsTheRunNames) {
  const std::string coefficients = [] {
    std::string list = "{1";
    for (int i = 0; i < 200; ++i) list += ", 1024";
    return list;
  }();
  constexpr size_t kRows = 1500;
  std::string input = "[";
  for (size_t i = 0; i < kRows; ++i)
    input += std::string(i ? "," : "") + R"({"instance_name":"r)" + std::to_string(i) +
             R"(","class_name":"tq::morvalen::fir::FirSrAsym","tmpl_params":[{"name":"DataType",)"
             R"("value":"cint16"},{"name":"FirLength","value":"202"}],"ctor_params":[{"name":"Coeffs",)"
             R"("value":"{)" + std::to_string(i) + coefficients.substr(2) + "}\"}]}";
  std::ofstream(scratch_ / "rows.json") << input << "]";
  ASSERT_EQ(synthIn(scratch_, "--check --report run.html rows.json"), 0);
  const rapidjson::Document data = pageData(scratch_ / "run.html");
  ASSERT_TRUE(data.IsObject());
  const PageReadings readings = pageReadings(scratch_ / "run.html");
  const rapidjson::Value& firsts = data["reading_elements"];
  ASSERT_EQ(firsts.Size(), readings.sizes.size());
  ASSERT_GT(firsts.Size(), 2u) << "a page of " << kRows << " rows in one element";
  size_t row = 0;
  for (rapidjson::SizeType e = 0; e < firsts.Size(); ++e) {
    EXPECT_EQ(firsts[e].GetUint64(), row);
    row += readings.sizes[e];
  }
  ASSERT_EQ(row, kRows);
  for (rapidjson::SizeType i = 0; i < kRows; ++i) {
    ASSERT_TRUE(readings.all[i].HasMember("coefficients")) << "row " << i;
    ASSERT_EQ(readings.all[i]["coefficients"][0].GetDouble(), i) << "row " << i;
  }
}

// The page goes where -o would put the output: a regular file replaced keeping its mode, a FIFO
// written directly and left a FIFO; where it cannot go, or where it would undo the output, the
// run stops before any synthesis.
TEST_F(ReportRun, WrittenAsTheOutputIsWritten) {
  const std::string example = " '" MORVALEN_EXAMPLES_DIR "/dds_mixer.json'";
  std::ofstream(scratch_ / "kept.html") << "old";
  ::chmod((scratch_ / "kept.html").c_str(), 0640);
  ASSERT_EQ(synthIn(scratch_, "-q -o out.json --report kept.html" + example), 0);
  EXPECT_EQ(fs::status(scratch_ / "kept.html").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(pageData(scratch_ / "kept.html").IsObject());

  ASSERT_EQ(::mkfifo((scratch_ / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(shellIn(scratch_, "cat fifo > from-fifo.html & '" MORVALEN_SYNTH_PATH
                              "' -q -o out.json --report fifo" + example + " && wait"),
            0);
  EXPECT_TRUE(fs::is_fifo(scratch_ / "fifo"));
  EXPECT_TRUE(pageData(scratch_ / "from-fifo.html").IsObject());

  const struct {
    const char* arguments;
    const char* message;
  } refused[] = {
      {"-o out.json --report missing/run.html", "cannot write missing/run.html"},
      {"-o same.html --report same.html", "--report and the output name the same destination"},
      {"--report -", "--report and the output name the same destination"},
  };
  for (const auto& run : refused) {
    fs::remove_all(scratch_ / "morvalen");
    EXPECT_EQ(synthIn(scratch_, run.arguments + example), 2) << run.arguments;
    EXPECT_NE(slurp(scratch_ / "errors.txt").find(run.message), std::string::npos)
        << slurp(scratch_ / "errors.txt");
    EXPECT_FALSE(fs::exists(scratch_ / "morvalen")) << run.arguments;
    EXPECT_FALSE(fs::exists(scratch_ / "same.html")) << run.arguments;
  }
}

}  // namespace
}  // namespace morvalen::synth
