// SPDX-License-Identifier: Apache-2.0
// The seed descriptions kept in tests/fuzz/corpus/: valid instance descriptions, at least one per
// registered class, that the robustness tests mutate and the fuzz targets start from.
#ifndef MORVALEN_TESTS_SEEDS_HPP
#define MORVALEN_TESTS_SEEDS_HPP

#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "read_file.hpp"

namespace morvalen::test {

struct Seed {
  std::string file;       // the file name, for messages
  std::string className;  // its "class_name"
  std::string json;
};

// Every *.json file of `folder`, in file-name order. A file that is not a description with a
// string "class_name" is an error: the corpus holds valid descriptions only.
inline std::vector<Seed> loadSeeds(const std::filesystem::path& folder) {
  std::vector<Seed> seeds;
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    if (file.path().extension() != ".json") continue;
    const std::string text = slurp(file.path());
    rapidjson::Document description;
    description.Parse(text.c_str(), text.size());
    if (description.HasParseError() || !description.IsObject() ||
        !description.HasMember("class_name") || !description["class_name"].IsString())
      throw std::runtime_error("not a seed description: " + file.path().string());
    seeds.push_back(
        {file.path().filename().string(), description["class_name"].GetString(), text});
  }
  std::sort(seeds.begin(), seeds.end(),
            [](const Seed& a, const Seed& b) { return a.file < b.file; });
  return seeds;
}

}  // namespace morvalen::test

#endif
