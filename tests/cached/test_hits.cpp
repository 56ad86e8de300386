// SPDX-License-Identifier: Apache-2.0
// What a hit gives: no flow call, and the bytes a run without the cache leaves, in every style
// and for any number of workers; what counts as the same instance, and what does not.
#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_run.hpp"

namespace morvalen::test {
namespace {

using Strings = std::vector<std::string>;

class CacheHits : public CacheRun {
 protected:
  // "; cache: H hits, M misses" after the summary of a run without the cache.
  static std::string cachedSummary(const std::string& err, int hits, int misses) {
    std::string summary = summaryOf(err);
    summary.pop_back();
    return summary + "; cache: " + std::to_string(hits) + " hits, " + std::to_string(misses) +
           " misses\n";
  }
  static size_t count(const std::string& text, const std::string& word) {
    size_t found = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
      ++found;
    return found;
  }
};

// The examples (warnings, coefficients written back) and instances whose flow prints, writes
// files beside the design file, fails or crashes: with the cache, the first run and every run
// after it leave what a run without the cache leaves, in each style, with one worker or eight,
// and only the failed instances, which are never kept, call the flow again.
TEST_F(CacheHits, HitsCallNoFlowAndLeaveTheBytesOfARunWithoutTheCache) {
  fs::create_directory_symlink(MORVALEN_EXAMPLES_DIR, scratch_ / "examples");
  Strings files;
  for (const auto& entry : fs::directory_iterator(MORVALEN_EXAMPLES_DIR))
    if (entry.path().extension() == ".json")
      files.push_back("examples/" + entry.path().filename().string());
  std::sort(files.begin(), files.end());
  write("mixed.json",
        instancesNamed({"prints", "files2_prints", "quiet0", "prints_refuses", "crashes"}));
  files.push_back("mixed.json");
  const Strings failing = {designNameOf("top::rx::crashes"),
                           designNameOf("top::rx::prints_refuses")};
  const int instances = 23, synthesised = 21;

  bool first = true;
  for (const std::string style : {"", "--pretty", "--compact"}) {
    Strings common = {"--plugin", kPlugin};
    if (!style.empty()) common.push_back(style);
    Strings plain = common;
    plain.insert(plain.end(), files.begin(), files.end());
    plain.insert(plain.begin(), {"-j", "2"});
    const Snapshot reference = runInWork(plain);
    ASSERT_EQ(reference.run.ending, exited(1)) << reference.run.err;
    ASSERT_EQ(reference.files.count("morvalen/morvalen_top_rx_files2_prints_graph.extra2"), 1u);
    ASSERT_EQ(reference.files.count("morvalen-logs/morvalen_top_rx_prints_graph.txt"), 1u);
    for (const std::string jobs : {"1", "8"}) {
      Strings cached = {"-j", jobs, "--cache", "cache", "--report", "page.html"};
      cached.insert(cached.end(), common.begin(), common.end());
      cached.insert(cached.end(), files.begin(), files.end());
      const size_t before = calls().size();
      const Snapshot run = runInWork(cached);
      const std::string what = "style \"" + style + "\", -j " + jobs;
      EXPECT_EQ(run.run.ending, exited(1)) << what;
      EXPECT_EQ(run.run.out, reference.run.out) << what;
      EXPECT_EQ(withoutSummary(run.run.err), withoutSummary(reference.run.err)) << what;
      EXPECT_EQ(run.files, reference.files) << what;
      const std::string page = slurp(scratch_ / "page.html");
      if (first) {
        EXPECT_EQ(calls().size() - before, size_t(instances)) << what;
        EXPECT_EQ(summaryOf(run.run.err), cachedSummary(reference.run.err, 0, instances));
        EXPECT_EQ(count(page, "\"cached\":true"), 0u);
      } else {
        EXPECT_EQ(calledSince(before), failing) << what;
        EXPECT_EQ(summaryOf(run.run.err),
                  cachedSummary(reference.run.err, synthesised, instances - synthesised))
            << what;
        EXPECT_EQ(count(page, "\"cached\":true"), size_t(synthesised)) << what;
      }
      first = false;
    }
  }
}

// A description counts as what the plug-in reads of it: one that differs only in the order of
// its members and entries, and in a member no block reads, is the same instance, and its output
// is still its own; one that asks the flow for another design is not, nor one whose
// "synth_info" differs (it repeats the coefficients as written).
TEST_F(CacheHits, DescriptionsThePlugInCannotTellApartShareAnEntry) {
  const std::string dds = R"("class_name":"tq::morvalen::dds_mixer::DdsMixer")";
  write("a.json", R"({"instance_name":"top::rx::same0",)" + dds +
                      R"(,"tmpl_params":[{"name":"DataType","value":"cint16"},)"
                      R"({"name":"WindowSize","value":"256"}],)"
                      R"("ctor_params":[{"name":"phaseIncr","value":"1024"}]})"
                      "\n");
  write("b.json",
        R"({ "comment": "tuned by hand", "ctor_params": [{"value": "1024", "name": "phaseIncr"}],)"
        "\n  " +
            dds +
            R"(, "tmpl_params": [{"name": "WindowSize", "value": "256"},)"
            R"( {"name": "DataType", "value": "cint16"}], "instance_name": "top::rx::same0"})"
            "\n");
  write("c.json", R"({"instance_name":"top::rx::same0",)" + dds +
                      R"(,"tmpl_params":[{"name":"DataType","value":"cint16"},)"
                      R"({"name":"WindowSize","value":"512"}],)"
                      R"("ctor_params":[{"name":"phaseIncr","value":"1024"}]})"
                      "\n");
  const auto fir = [](const std::string& coefficients) {
    return R"({"instance_name":"top::rx::fir0","class_name":"tq::morvalen::fir::FirSrSym",)"
           R"("tmpl_params":[{"name":"DataType","value":"cint16"},{"name":"CoefType","value":"int16"},)"
           R"({"name":"FirLength","value":"7"},{"name":"InputWindowSize","value":"256"}],)"
           R"("ctor_params":[{"name":"Coeffs","value":")" +
           coefficients + "\"}]}\n";
  };
  write("d.json", fir("{1, 2, 3, 4}"));
  write("e.json", fir("{1,2,3,4}"));
  const struct {
    std::string file, style;
    size_t calls;
  } runs[] = {{"a.json", "", 1}, {"b.json", "", 0},          {"b.json", "--pretty", 0},
              {"c.json", "", 1}, {"a.json", "--compact", 0}, {"d.json", "", 1},
              {"e.json", "", 1}, {"d.json", "", 0},          {"e.json", "--pretty", 0}};
  std::map<std::string, std::string> designs;
  for (const auto& step : runs) {
    Strings plain = {"--plugin", kPlugin, step.file};
    if (!step.style.empty()) plain.push_back(step.style);
    const Snapshot reference = runInWork(plain);
    ASSERT_EQ(reference.run.ending, exited(0)) << reference.run.err;
    Strings cached = plain;
    cached.insert(cached.end(), {"--cache", "cache"});
    const size_t before = calls().size();
    const Snapshot run = runInWork(cached);
    EXPECT_EQ(calls().size() - before, step.calls) << step.file << ' ' << step.style;
    EXPECT_EQ(run.run.out, reference.run.out) << step.file << ' ' << step.style;
    EXPECT_EQ(run.files, reference.files) << step.file << ' ' << step.style;
    designs[step.file] = reference.files.rbegin()->second;
  }
  // The flow is asked for the same design by d and e.
  EXPECT_EQ(designs["d.json"], designs["e.json"]);
  EXPECT_NE(designs["a.json"], designs["c.json"]);
}

// With the cache, a call of the flow that fails leaves the files it wrote, as without the cache
// (the flow runs in the same folder), and a failure is never kept.
TEST_F(CacheHits, AFailedCallKeepsItsFilesAsWithoutTheCacheAndIsNeverKept) {
  write("in.json", instancesNamed({"files2_refuses", "after0"}));
  const Strings args = {"--plugin", kPlugin, "-j", "1", "--cache", "cache", "in.json"};
  const Snapshot plain = runInWork({"--plugin", kPlugin, "-j", "1", "in.json"});
  ASSERT_EQ(plain.files.count("morvalen/morvalen_top_rx_files2_refuses_graph.extra2"), 1u);
  for (const size_t expected : {2u, 1u}) {
    const size_t before = calls().size();
    const Snapshot run = runInWork(args);
    EXPECT_EQ(run.run.ending, exited(1)) << run.run.err;
    EXPECT_EQ(calls().size() - before, expected);
    EXPECT_EQ(withoutCacheNotes(run.run.err),
              plain.run.err.substr(0, plain.run.err.size() - 1) +
                  (expected == 2 ? "; cache: 0 hits, 2 misses\n" : "; cache: 1 hit, 1 miss\n"));
    EXPECT_EQ(run.files, plain.files);
  }
  EXPECT_EQ(entriesOf("cache").size(), 1u);
}

// An entry damaged in any way is a miss: the flow is called again, the output is the same, and
// the entry written again serves the next run.
TEST_F(CacheHits, ADamagedEntryIsAMissAndTheFlowIsCalledAgain) {
  write("in.json", instancesNamed({"prints", "files1", "dds0"}));
  const auto flipMiddle = [](std::string& bytes, const std::string&) {
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
  };
  const auto cutInHalf = [](std::string& bytes, const std::string&) {
    bytes.resize(bytes.size() / 2);
  };
  const auto empty = [](std::string& bytes, const std::string&) { bytes.clear(); };
  const auto another = [](std::string& bytes, const std::string& other) { bytes = other; };
  const std::vector<void (*)(std::string&, const std::string&)> damages = {flipMiddle, cutInHalf,
                                                                           empty, another};
  const Strings args = {"--plugin", kPlugin, "--cache", "cache", "-j", "2", "in.json"};
  for (size_t damage = 0; damage < damages.size(); ++damage) {
    fs::remove_all(scratch_ / "cache");
    const Snapshot first = runInWork(args);
    ASSERT_EQ(first.run.ending, exited(0)) << first.run.err;
    const std::vector<fs::path> entries = entriesOf("cache");
    ASSERT_EQ(entries.size(), 3u);
    std::vector<std::string> contents;
    for (const fs::path& entry : entries) contents.push_back(slurp(entry));
    for (size_t i = 0; i < entries.size(); ++i) {
      std::string bytes = contents[i];
      damages[damage](bytes, contents[(i + 1) % contents.size()]);
      std::ofstream(entries[i], std::ios::binary | std::ios::trunc) << bytes;
    }
    size_t before = calls().size();
    const Snapshot again = runInWork(args);
    EXPECT_EQ(calls().size() - before, 3u) << "damage " << damage;
    EXPECT_EQ(again.run.out, first.run.out) << "damage " << damage;
    EXPECT_EQ(withoutCacheNotes(again.run.err), withoutCacheNotes(first.run.err))
        << "damage " << damage;
    EXPECT_EQ(again.files, first.files) << "damage " << damage;
    before = calls().size();
    EXPECT_EQ(runInWork(args).run.out, first.run.out);
    EXPECT_EQ(calls().size() - before, 0u) << "damage " << damage;
  }
}

// The salt, the plug-in's bytes and the flow's bytes are each part of every key.
TEST_F(CacheHits, TheSaltAndTheBytesOfThePlugInAndTheFlowAreInTheKey) {
  const fs::path plugin = scratch_ / "plugin";
  fs::create_directories(plugin / "flow");
  fs::copy_file(kPlugin, plugin / "libmorvalen_ip.so");
  fs::copy_file(fs::path(kPlugin).parent_path() / "flow" / "libmorvalen.so",
                plugin / "flow" / "libmorvalen.so");
  write("in.json", instancesNamed({"dds0", "dds1"}));
  const auto grow = [](const fs::path& library) {
    std::ofstream(library, std::ios::binary | std::ios::app) << '\0';
  };
  const struct {
    std::string salt;
    fs::path changed;  // a library that grows by a byte first
    size_t calls;
  } steps[] = {{"", {}, 2},
               {"", {}, 0},
               {"licence server 2", {}, 2},
               {"licence server 2", {}, 0},
               {"", {}, 0},
               {"", plugin / "libmorvalen_ip.so", 2},
               {"", {}, 0},
               {"", plugin / "flow" / "libmorvalen.so", 2},
               {"", {}, 0}};
  for (size_t step = 0; step < std::size(steps); ++step) {
    if (!steps[step].changed.empty()) grow(steps[step].changed);
    Strings args = {"--plugin", (plugin / "libmorvalen_ip.so").string(), "--cache", "cache",
                    "in.json"};
    if (!steps[step].salt.empty()) args.insert(args.end(), {"--cache-salt", steps[step].salt});
    const size_t before = calls().size();
    const Snapshot run = runInWork(args);
    EXPECT_EQ(run.run.ending, exited(0)) << "step " << step << ": " << run.run.err;
    EXPECT_EQ(calls().size() - before, steps[step].calls) << "step " << step;
  }
}

}  // namespace
}  // namespace morvalen::test
