// SPDX-License-Identifier: Apache-2.0
// The list of blocks and the catalogue made from it: every row is registered, exported, has its
// example and builds its Design-Type; and every accepted parameter name is matched on every one
// of its bytes.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blocks.hpp"
#include "common/catalogue.hpp"
#include "read_file.hpp"
#include "synthesis.hpp"

namespace morvalen::test {
namespace {

TEST(Catalogue, IsTheListAndEveryRowIsExported) {
  ASSERT_EQ(catalogue().size(), std::size(listedBlocks));
  for (size_t at = 0; at < catalogue().size(); ++at) {
    const CatalogueEntry& entry = catalogue()[at];
    const ListedBlock& listed = listedBlocks[at];
    EXPECT_EQ(entry.className, listed.className);
    EXPECT_EQ(entry.entryPoint, listed.entryPoint);
    EXPECT_EQ(entry.designType, listed.designType);
    EXPECT_EQ(entry.recipe->family, entry.family) << "the recipe of " << listed.entryPoint
                                                  << " is not of its listed family";
    EXPECT_EQ(findBlock(entry.className), &entry);
    EXPECT_NE(plugin().symbol(listed.entryPoint), nullptr) << listed.entryPoint;
  }
  EXPECT_EQ(findBlock("tq::morvalen::fir::FirUnknown"), nullptr);
}

// The examples of examples/ whose "class_name" is `className`.
std::vector<std::string> examplesOf(const std::string& className) {
  std::vector<std::string> found;
  for (const auto& file : std::filesystem::directory_iterator(MORVALEN_EXAMPLES_DIR)) {
    if (file.path().extension() != ".json") continue;
    const std::string text = slurp(file.path());
    rapidjson::Document example;
    example.Parse(text.c_str(), text.size());
    if (!example.HasParseError() && example.IsObject() && example.HasMember("class_name") &&
        example["class_name"].IsString() && example["class_name"].GetString() == className)
      found.push_back(text);
  }
  return found;
}

class EveryBlock : public ::testing::TestWithParam<ListedBlock> {
 protected:
  static const CatalogueEntry& entry() { return *findBlock(GetParam().className); }
};

// The recipe alone (no flow) and the exported entry point build the same design, of the listed
// Design-Type, in the recipe's flow mode.
TEST_P(EveryBlock, ItsExampleBuildsItsDesignType) {
  const std::vector<std::string> examples = examplesOf(GetParam().className);
  ASSERT_EQ(examples.size(), 1u) << "add one example of " << GetParam().className
                                 << " to examples/";
  rapidjson::Document design;
  const auto designName = entry().recipe->designFrom(parse(examples[0]), design, nullptr);
  ASSERT_TRUE(designName.has_value());
  EXPECT_EQ(std::string(design["Design-Type"].GetString()), GetParam().designType);
  EXPECT_EQ(std::string(design["Design-Name"].GetString()), *designName);

  const Synthesis run = synthesise(GetParam().entryPoint, examples[0]);
  ASSERT_EQ(run.answer, MORVALEN_IP_SYNTHESISED);
  EXPECT_EQ(run.flowCalls.at(0).mode, entry().recipe->flowMode);
  EXPECT_EQ(parse(run.flowCalls.at(0).design), design);
}

// Names one byte away from an accepted one: each byte changed (its case flipped, or the next
// byte value), removed, or a byte added, at every position of the name. A comparison that skips
// any byte of a name, short or long, accepts one of them.
std::vector<std::string> oneByteOff(const std::string& name) {
  std::vector<std::string> variants;
  for (size_t at = 0; at <= name.size(); ++at) {
    variants.push_back(name.substr(0, at) + "x" + name.substr(at));
    if (at == name.size()) break;
    std::string changed = name;
    changed[at] = static_cast<char>(changed[at] + 1);
    variants.push_back(changed);
    if (std::isalpha(static_cast<unsigned char>(name[at]))) {
      changed[at] = static_cast<char>(name[at] ^ 0x20);
      variants.push_back(changed);
    }
    variants.push_back(name.substr(0, at) + name.substr(at + 1));
  }
  return variants;
}

// A description with one entry `name` in `table`'s list, and the template entry that chooses
// the table, if any ("InterfaceType=1").
std::string describeWith(const TableInfo& table, const std::string& name) {
  Params tmpl;
  Params ctor;
  if (!table.when.empty()) {
    const size_t equals = table.when.find('=');
    tmpl.push_back({std::string(table.when.substr(0, equals)),
                    std::string(table.when.substr(equals + 1))});
  }
  (table.list == "tmpl_params" ? tmpl : ctor).push_back({name, "1"});
  return describe("names", tmpl, ctor);
}

TEST_P(EveryBlock, RefusesEveryNameOneByteOffAnAcceptedOne) {
  ASSERT_FALSE(entry().recipe->tables.empty());
  for (const TableInfo& table : entry().recipe->tables) {
    const auto accepted = [&table](const std::string& name) {
      return std::any_of(table.params.begin(), table.params.end(),
                         [&name](const ParamInfo& row) { return row.name == name; });
    };
    for (const ParamInfo& row : table.params) {
      const std::string name(row.name);
      SCOPED_TRACE(std::string(table.list) + " " + std::string(table.when) + " " + name);
      ASSERT_EQ(synthesise(GetParam().entryPoint, describeWith(table, name)).answer,
                MORVALEN_IP_SYNTHESISED);
      for (const std::string& variant : oneByteOff(name)) {
        if (accepted(variant)) continue;
        EXPECT_EQ(synthesise(GetParam().entryPoint, describeWith(table, variant)).answer,
                  MORVALEN_IP_FAILED)
            << "accepted " << variant;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, EveryBlock, ::testing::ValuesIn(listedBlocks), EntryPointName());

}  // namespace
}  // namespace morvalen::test
