// SPDX-License-Identifier: Apache-2.0
// Prints, for each description of a JSON array file, what the plug-in's reading code makes of
// it: "accepted" (read, fixed and built into a design document), "refused", "conversion" (an
// integer value that does not convert), or "no-class" (no string "class_name" of a known class,
// which the host refuses before any reading). One word per line, in the array's order.
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "common/catalogue.hpp"

namespace {

std::string_view verdictOf(const rapidjson::Value& description) {
  if (!description.IsObject()) return "no-class";
  const auto className = description.FindMember("class_name");
  if (className == description.MemberEnd() || !className->value.IsString()) return "no-class";
  const morvalen::CatalogueEntry* entry =
      morvalen::findBlock({className->value.GetString(), className->value.GetStringLength()});
  if (entry == nullptr) return "no-class";
  rapidjson::Document design;
  try {
    return entry->recipe->designFrom(description, design, nullptr) ? "accepted" : "refused";
  } catch (const std::invalid_argument&) {
    return "conversion";
  } catch (const std::out_of_range&) {
    return "conversion";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: verdicts FILE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  const std::string text = read.str();
  rapidjson::Document descriptions;
  descriptions.Parse(text.c_str(), text.size());
  if (descriptions.HasParseError() || !descriptions.IsArray()) {
    std::cerr << "verdicts: " << argv[1] << " is not a JSON array\n";
    return 2;
  }
  for (const rapidjson::Value& description : descriptions.GetArray())
    std::cout << verdictOf(description) << '\n';
  return 0;
}
