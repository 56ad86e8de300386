// SPDX-License-Identifier: Apache-2.0
// Fuzz target: arbitrary bytes through morvalen-synth's input layer. A file it accepts must come
// out as its bytes with "synth_info" inserted into each instance and nothing else changed, and
// read back as the same instances; a file it refuses gets one line. The design-name groups hold
// exactly the instances whose names are equal.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "input/input.hpp"
#include "input/numbers.hpp"

namespace {

void check(bool condition, int line) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_tool_input.cpp:%d: check failed\n", line);
  std::abort();
}
#define require(condition) check((condition), __LINE__)

// Scans `bytes` as a FILE: a file in memory, so the regular-file path is taken.
bool scan(std::string_view bytes, morvalen::synth::ScannedFile& file, size_t& problems) {
  const int fd = ::memfd_create("input", MFD_CLOEXEC);
  require(fd >= 0);
  for (std::string_view rest = bytes; !rest.empty();) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    require(written > 0);
    rest.remove_prefix(static_cast<size_t>(written));
  }
  require(::lseek(fd, 0, SEEK_SET) == 0);
  file.label = "input";
  problems = 0;
  const bool accepted = morvalen::synth::scanFile(fd, file, [&](const std::string&) { ++problems; });
  ::close(fd);
  return accepted;
}

// An instance parsed again as the tool does (numbers of any size included); `buffer` keeps its
// strings.
rapidjson::Document parsed(const morvalen::synth::InstanceSource& source, std::string& buffer) {
  rapidjson::Document document;
  morvalen::synth::parseInstance(source, buffer, document, nullptr);
  return document;
}

std::string compact(const rapidjson::Value& value) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  value.Accept(writer);
  return {text.GetString(), text.GetSize()};
}

constexpr std::string_view kSynthInfo = R"("synth_info":{"class_name":"morvalen_x_graph"})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  morvalen::synth::ScannedFile file;
  size_t problems = 0;
  if (!scan(input, file, problems)) {
    require(problems == 1 && file.bytes.empty() && file.instances.empty());
    return 0;
  }
  require(problems == 0 && file.bytes == input && !file.texts.empty());

  std::vector<std::string> pieces;
  for (const morvalen::synth::InstanceText& instance : file.instances) {
    if (!instance.isObject) {
      pieces.emplace_back();
      continue;
    }
    require(instance.begin < instance.insertAt && instance.insertAt < instance.end);
    require(input[instance.begin] == '{' && input[instance.end - 1] == '}');
    pieces.push_back((instance.members > 0 ? "," : "") + std::string(kSynthInfo));
  }
  std::string output;
  morvalen::synth::spliceFile(
      file, [&](size_t i) -> std::string_view { return pieces[i]; },
      [&](std::string_view bytes) { output.append(bytes); });

  // Nothing but the insertions: without them, the input (and the newline that ends a file).
  // Each piece where it belongs (input offsets shift by the pieces before), and around them the
  // input.
  std::string without;
  size_t from = 0;  // in the output
  size_t at = 0;    // in the input
  for (size_t i = 0; i < file.instances.size(); ++i) {
    if (pieces[i].empty()) continue;
    const size_t insertAt = file.instances[i].insertAt;
    require(insertAt >= at);
    without.append(output.substr(from, insertAt - at));
    from += insertAt - at;
    require(output.compare(from, pieces[i].size(), pieces[i]) == 0);
    from += pieces[i].size();
    at = insertAt;
  }
  without.append(output.substr(from));
  require(without == input || without == std::string(input) + "\n");

  // Read back: the same texts and instances, each object one member more, the rest equal.
  morvalen::synth::ScannedFile again;
  require(scan(output, again, problems));
  require(again.texts.size() == file.texts.size() && again.instances.size() == file.instances.size());
  for (size_t i = 0; i < file.instances.size(); ++i) {
    const auto& before = file.instances[i];
    const auto& after = again.instances[i];
    require(before.isObject == after.isObject && before.inArray == after.inArray &&
            before.hasName == after.hasName && before.hasClassName == after.hasClassName);
    if (!before.isObject) continue;
    require(after.members == before.members + 1);
    std::string originalText, extendedText;
    rapidjson::Document original = parsed(sourceOf(file, before), originalText);
    rapidjson::Document extended = parsed(sourceOf(again, after), extendedText);
    require(std::string_view((extended.MemberEnd() - 1)->name.GetString()) == "synth_info");
    extended.EraseMember(extended.MemberEnd() - 1);
    require(compact(extended) == compact(original));  // operator== misreads duplicate names
    require(file.nameOf(before) == again.nameOf(after));
  }

  // The groups of equal names: exactly the pairs of equal names, each instance in one group.
  const auto keyOf = [&](size_t i) -> std::optional<std::string> {
    if (!file.instances[i].hasName) return std::nullopt;
    return std::string(file.nameOf(file.instances[i]));
  };
  const auto groups = morvalen::synth::equalKeyGroups(file.instances.size(), keyOf);
  std::vector<int> groupOf(file.instances.size(), -1);
  for (size_t g = 0; g < groups.size(); ++g)
    for (const size_t i : groups[g]) {
      require(groupOf[i] == -1 && keyOf(i) == keyOf(groups[g][0]));
      groupOf[i] = static_cast<int>(g);
    }
  if (file.instances.size() <= 64)
    for (size_t i = 0; i < file.instances.size(); ++i)
      for (size_t j = i + 1; j < file.instances.size(); ++j)
        if (keyOf(i) && keyOf(i) == keyOf(j)) require(groupOf[i] != -1 && groupOf[i] == groupOf[j]);
  return 0;
}
