// SPDX-License-Identifier: Apache-2.0
#include "fuzz_harness.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "checked_call.hpp"
#include "plugin.hpp"

namespace morvalen::fuzz {

namespace {

// The flow answer for the second run of a synthesising call: any failure code will do.
constexpr int32_t failingFlow = 4;

// Aborts, so that libFuzzer keeps the input; callers rely on it not returning.
[[noreturn]] void brokenPromise(const EntryPoint& entryPoint, const std::string& fault,
                                const rapidjson::Value& description) {
  std::string text = test::serialised(description);
  if (text.size() > 4000) text = text.substr(0, 4000) + "...";
  std::fprintf(stderr, "\n%s broke its contract: %s\ndescription: %s\n", entryPoint.name.c_str(),
               fault.c_str(), text.c_str());
  std::abort();
}

// The deepest nesting of arrays and objects in JSON text, strings skipped.
int nestingOf(const uint8_t* data, size_t size) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (size_t at = 0; at < size; ++at) {
    const char c = static_cast<char>(data[at]);
    if (inString) {
      // A backslash skips the byte after it, so an escaped quote does not end the string.
      if (c == '\\')
        ++at;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // The new level counts itself: [{"a":[]}] gives 3, a bare number 0.
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      // Surplus closers take the depth below zero, but the parser stops at the first of them,
      // before any later nesting.
      --depth;
    }
  }
  return deepest;
}

}  // namespace

const std::vector<EntryPoint>& entryPoints() {
  // Declared before the rows, which are filled from it, and static, so that it is destroyed after
  // them.
  static const test::Plugin plugin;
  static const std::vector<EntryPoint> all = [] {
    std::vector<EntryPoint> rows;
    for (const auto& [className, name] : plugin.registry())
      rows.push_back({className, name, plugin.entryPoint(name)});
    return rows;
  }();
  return all;
}

// A match is returned alone, dropping the rows gathered before it; without one, every row is
// returned. The pointers stay valid because the table does not change once built. The class name
// is compared up to its first NUL.
std::vector<const EntryPoint*> addressees(const rapidjson::Value& description) {
  std::vector<const EntryPoint*> all;
  for (const EntryPoint& entryPoint : entryPoints()) {
    if (description.IsObject() && description.HasMember("class_name") &&
        description["class_name"].IsString() &&
        entryPoint.className == description["class_name"].GetString())
      return {&entryPoint};
    all.push_back(&entryPoint);
  }
  return all;
}

bool parseInput(const uint8_t* data, size_t size, rapidjson::Document& description) {
  // Measured before parsing because RapidJSON's default parser recurses for each level, so deep
  // input could exhaust the stack.
  if (nestingOf(data, size) > maxNesting) return false;
  description.Parse(reinterpret_cast<const char*>(data), size);
  return !description.HasParseError();
}

// Runs the description with a flow that answers 0 and, only if that synthesised, again with a
// failing one: the failure must come back as a refusal, after one flow call with the same design.
void checkCall(const EntryPoint& entryPoint, const rapidjson::Value& description) {
  const test::CheckedCall call = test::checkedCall(entryPoint.call, description, 0);
  if (!call.fault.empty()) brokenPromise(entryPoint, call.fault, description);
  if (call.outcome != test::Outcome::Synthesised) return;

  const test::CheckedCall failed = test::checkedCall(entryPoint.call, description, failingFlow);
  if (!failed.fault.empty()) brokenPromise(entryPoint, failed.fault, description);
  if (failed.outcome != test::Outcome::Refused || failed.flowCalls.size() != 1)
    brokenPromise(entryPoint, "a failing flow did not give 1 after one flow call", description);
  if (failed.flowCalls.front().design != call.flowCalls.front().design)
    brokenPromise(entryPoint, "the design changed with the flow's answer", description);
}

}  // namespace morvalen::fuzz
