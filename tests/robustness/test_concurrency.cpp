// SPDX-License-Identifier: Apache-2.0
// Calls on different documents at the same time: eight threads, each with documents of its own,
// run every registered entry point on good, refused and raising descriptions, and every result
// must equal the single-threaded one. Built with ThreadSanitizer in the test command.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "checked_call.hpp"
#include "plugin.hpp"
#include "seeds.hpp"

namespace morvalen::test {
namespace {

constexpr int threadCount = 8;
constexpr int rounds = 60;

struct Case {
  std::string entryName;
  MorvalenEntryPoint entry;
  std::string json;
  Outcome outcome;    // the single-threaded answer
  std::string after;  // and the description it left
};

// Replaces the value of the first template entry that holds one.
std::string withFirstTemplateValue(const std::string& json, const char* value) {
  rapidjson::Document description = parse(json);
  for (auto& entry : description["tmpl_params"].GetArray()) {
    if (!entry.IsObject() || !entry.HasMember("value")) continue;
    entry["value"].SetString(rapidjson::StringRef(value));
    break;
  }
  return serialised(description);
}

std::string withUnknownParameter(const std::string& json) {
  rapidjson::Document description = parse(json);
  auto& pool = description.GetAllocator();
  description["tmpl_params"].PushBack(
      rapidjson::Value(parse(R"({"name":"Bogus","value":"1"})"), pool), pool);
  return serialised(description);
}

// Every seed through its own entry point, and through every other one, in four variants; the
// single-threaded answers come from checkedCall, so they are checked too.
std::vector<Case> casesWithTheirAnswers() {
  const std::vector<Seed> seeds = loadSeeds(MORVALEN_SEED_CORPUS);
  std::vector<Case> cases;
  for (const auto& [className, entryName] : plugin().registry()) {
    const MorvalenEntryPoint entry = plugin().entryPoint(entryName);
    for (const Seed& seed : seeds) {
      const bool own = seed.className == className;
      std::vector<std::string> variants = {seed.json};
      if (own) {
        variants.push_back(withFirstTemplateValue(seed.json, "2147483648"));
        variants.push_back(withFirstTemplateValue(seed.json, "x"));
        variants.push_back(withUnknownParameter(seed.json));
      }
      for (std::string& json : variants) {
        const CheckedCall call = checkedCall(entry, parse(json));
        EXPECT_EQ(call.fault, "") << entryName << " on " << json;
        cases.push_back({entryName, entry, std::move(json), call.outcome, call.after});
      }
    }
  }
  return cases;
}

Outcome callOnce(const Case& c, rapidjson::Document& description) {
  try {
    return c.entry(description) == 0 ? Outcome::Synthesised : Outcome::Refused;
  } catch (const std::invalid_argument&) {
    return Outcome::InvalidArgument;
  } catch (const std::out_of_range&) {
    return Outcome::OutOfRange;
  }
}

TEST(Concurrency, EightThreadsGetTheSingleThreadedAnswers) {
  const std::vector<Case> cases = casesWithTheirAnswers();
  ASSERT_FALSE(cases.empty());
  uint64_t synthesisedPerRound = 0;
  for (const Case& c : cases) synthesisedPerRound += c.outcome == Outcome::Synthesised;

  flowDoubleReset(0);
  flowDoubleRecordDesigns(false);  // counted only: the double's record is shared
  std::atomic<uint64_t> mismatches{0};
  std::vector<std::string> firstMismatch(threadCount);
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round) {
        // Each thread walks the cases from its own starting point, so that different entry
        // points and families overlap.
        for (size_t i = 0; i < cases.size(); ++i) {
          const Case& c =
              cases[(i + static_cast<size_t>(t) * cases.size() / threadCount) % cases.size()];
          rapidjson::Document description;
          description.Parse(c.json.c_str(), c.json.size());
          const Outcome outcome = callOnce(c, description);
          if (outcome == c.outcome && serialised(description) == c.after) continue;
          mismatches.fetch_add(1);
          std::string& first = firstMismatch[static_cast<size_t>(t)];
          if (first.empty()) first = c.entryName + " on " + c.json;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(mismatches.load(), 0u);
  for (const std::string& mismatch : firstMismatch)
    EXPECT_EQ(mismatch, "") << "a result differed from the single-threaded one";
  EXPECT_EQ(flowDoubleCallCount(), synthesisedPerRound * rounds * threadCount);
}

}  // namespace
}  // namespace morvalen::test
