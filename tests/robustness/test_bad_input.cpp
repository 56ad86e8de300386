// SPDX-License-Identifier: Apache-2.0
// Bad input of every class, sent to every entry point that the registry names: what each class
// gets, and that no call breaks the entry-point contract (checked_call.hpp). The seeds of
// tests/fuzz/corpus/ are the valid descriptions the cases start from.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "blocks.hpp"
#include "checked_call.hpp"
#include "plugin.hpp"
#include "seeds.hpp"

namespace morvalen::test {
namespace {

using rapidjson::Document;
using rapidjson::Value;
using Allocator = Document::AllocatorType;

// A registered class, its entry point and the descriptions the cases start from.
struct Target {
  std::string className;
  std::string entryName;
  MorvalenEntryPoint entry;
  std::vector<std::string> seeds;
};

std::string smallestDescription(const std::string& className) {
  return R"({"instance_name":"robust","class_name":")" + className +
         R"(","tmpl_params":[],"ctor_params":[]})";
}

// Every registered class, with its seeds. A class without a seed still gets the smallest
// description every reader accepts (and Seeds.CoverEveryRegisteredClassAndSynthesise fails).
const std::vector<Target>& targets() {
  static const std::vector<Target> all = [] {
    const std::vector<Seed> seeds = loadSeeds(MORVALEN_SEED_CORPUS);
    std::vector<Target> list;
    for (const auto& [className, entryName] : plugin().registry()) {
      Target target{className, entryName, plugin().entryPoint(entryName), {}};
      for (const Seed& seed : seeds)
        if (seed.className == className) target.seeds.push_back(seed.json);
      if (target.seeds.empty()) target.seeds.push_back(smallestDescription(className));
      list.push_back(std::move(target));
    }
    return list;
  }();
  return all;
}

// Each suite below runs once per block of the list, named after its entry point.
class EveryEntryPoint : public ::testing::TestWithParam<ListedBlock> {
 protected:
  static const Target& registered() {
    for (const Target& candidate : targets())
      if (candidate.entryName == GetParam().entryPoint) return candidate;
    throw std::runtime_error(std::string("not registered: ") + GetParam().entryPoint);
  }
};

// What a call gave, in the terms the cases compare: its outcome, the design the flow received
// and the "synth_info" it appended.
struct Result {
  Outcome outcome;
  std::string design;
  std::string synthInfo;
  bool operator==(const Result&) const = default;
};

void PrintTo(const Result& result, std::ostream* out) {
  *out << outcomeName(result.outcome) << " design " << result.design << " synth_info "
       << result.synthInfo;
}

Result run(const Target& target, const Value& description, int32_t flowAnswer = 0) {
  const CheckedCall call = checkedCall(target.entry, description, flowAnswer);
  EXPECT_EQ(call.fault, "") << target.entryName << " on " << serialised(description);
  Result result{call.outcome, call.flowCalls.empty() ? "" : call.flowCalls.front().design, ""};
  if (call.outcome == Outcome::Synthesised) {
    const Document after = parse(call.after);
    result.synthInfo = serialised((after.MemberEnd() - 1)->value);
  }
  return result;
}

Document copyOf(const Value& value) {
  Document copy;
  copy.CopyFrom(value, copy.GetAllocator());
  return copy;
}

Value fromJson(const std::string& json, Allocator& pool) {
  const Document parsed = parse(json);
  return Value(parsed, pool);
}

Value text(const std::string& content, Allocator& pool) {
  return Value(content.data(), static_cast<rapidjson::SizeType>(content.size()), pool);
}

// Sets the first member `name` to the JSON value, adding it at the end when there is none.
void setMember(Document& description, const char* name, const std::string& json) {
  Value value = fromJson(json, description.GetAllocator());
  if (description.HasMember(name))
    description[name] = value;
  else
    description.AddMember(text(name, description.GetAllocator()), value,
                          description.GetAllocator());
}

// Adds a member at the end, beside any of the same name.
void appendMember(Document& description, const std::string& name, const std::string& json) {
  Value value = fromJson(json, description.GetAllocator());
  description.AddMember(text(name, description.GetAllocator()), value, description.GetAllocator());
}

void renameMember(Document& description, const char* from, const std::string& to) {
  const auto found = description.FindMember(from);
  if (found != description.MemberEnd()) found->name = text(to, description.GetAllocator());
}

void removeMember(Document& description, const char* name) {
  const auto found = description.FindMember(name);
  if (found != description.MemberEnd()) description.EraseMember(found);
}

// Appends an element to the list `name`, creating the list when there is none.
void appendElement(Document& description, const char* name, const std::string& json) {
  if (!description.HasMember(name)) setMember(description, name, "[]");
  description[name].PushBack(fromJson(json, description.GetAllocator()),
                             description.GetAllocator());
}

// A case's promise, relative to what its seed gets.
enum class Expect {
  Refused,                   // answer 1, the flow not called
  SameAsSeed,                // the seed's outcome, design and "synth_info"
  SameDesign,                // the seed's outcome and design
  AsWithoutConstructorList,  // what the seed gets without "ctor_params": refused by the readers
                             // that need the list, the seed's result where it is never read
};

// What the case got, compared with what it was promised.
void expectPromised(const Target& target, const Document& seed, const Document& description,
                    Expect expect);

Result expected(const Target& target, const Document& seed, Expect expect) {
  switch (expect) {
    case Expect::Refused:
      return {Outcome::Refused, "", ""};
    case Expect::SameAsSeed:
    case Expect::SameDesign:
      return run(target, seed);
    case Expect::AsWithoutConstructorList: {
      Document withoutList = copyOf(seed);
      removeMember(withoutList, "ctor_params");
      return run(target, withoutList);
    }
  }
  return {};
}

void expectPromised(const Target& target, const Document& seed, const Document& description,
                    Expect expect) {
  const Result got = run(target, description);
  const Result promised = expected(target, seed, expect);
  if (expect == Expect::SameDesign) {
    EXPECT_EQ(got.outcome, promised.outcome);
    EXPECT_EQ(got.design, promised.design);
  } else {
    EXPECT_EQ(got, promised);
  }
}

// ---------------------------------------------------------------------------------------------
// Shapes of the whole description.

struct ShapeCase {
  const char* what;
  std::function<void(Document&)> mutate;
  Expect expect;
};

const std::string deepArray = std::string(1000, '[') + std::string(1000, ']');

const ShapeCase shapeCases[] = {
    // Malformed JSON types.
    {"root is an array",
     [](Document& d) {
       Document inner = copyOf(d);
       d.SetArray().PushBack(Value(inner, d.GetAllocator()), d.GetAllocator());
     },
     Expect::Refused},
    {"root is a string", [](Document& d) { d.SetString("description"); }, Expect::Refused},
    {"root is a number", [](Document& d) { d.SetInt(7); }, Expect::Refused},
    {"root is null", [](Document& d) { d.SetNull(); }, Expect::Refused},
    {"instance_name is a number", [](Document& d) { setMember(d, "instance_name", "7"); },
     Expect::Refused},
    {"instance_name is null", [](Document& d) { setMember(d, "instance_name", "null"); },
     Expect::Refused},
    {"instance_name is an array", [](Document& d) { setMember(d, "instance_name", R"(["top"])"); },
     Expect::Refused},
    {"instance_name is an object",
     [](Document& d) { setMember(d, "instance_name", R"({"name":"top"})"); }, Expect::Refused},
    {"tmpl_params is an object",
     [](Document& d) { setMember(d, "tmpl_params", R"({"name":"x","value":"1"})"); },
     Expect::Refused},
    {"tmpl_params is a string", [](Document& d) { setMember(d, "tmpl_params", R"("[]")"); },
     Expect::Refused},
    {"tmpl_params is null", [](Document& d) { setMember(d, "tmpl_params", "null"); },
     Expect::Refused},
    {"tmpl_params holds a number", [](Document& d) { appendElement(d, "tmpl_params", "7"); },
     Expect::Refused},
    {"tmpl_params holds a string", [](Document& d) { appendElement(d, "tmpl_params", R"("x")"); },
     Expect::Refused},
    {"tmpl_params holds null", [](Document& d) { appendElement(d, "tmpl_params", "null"); },
     Expect::Refused},
    {"tmpl_params holds an array",
     [](Document& d) { appendElement(d, "tmpl_params", R"(["DataType","int"])"); },
     Expect::Refused},
    {"ctor_params is an object", [](Document& d) { setMember(d, "ctor_params", "{}"); },
     Expect::AsWithoutConstructorList},
    {"ctor_params is a string", [](Document& d) { setMember(d, "ctor_params", R"("[]")"); },
     Expect::AsWithoutConstructorList},
    {"ctor_params is null", [](Document& d) { setMember(d, "ctor_params", "null"); },
     Expect::AsWithoutConstructorList},
    {"ctor_params holds a number", [](Document& d) { appendElement(d, "ctor_params", "7"); },
     Expect::AsWithoutConstructorList},
    {"class_name is a number", [](Document& d) { setMember(d, "class_name", "7"); },
     Expect::SameAsSeed},
    {"class_name is null", [](Document& d) { setMember(d, "class_name", "null"); },
     Expect::SameAsSeed},
    {"class_name is an object", [](Document& d) { setMember(d, "class_name", "{}"); },
     Expect::SameAsSeed},
    // Missing members.
    {"no instance_name", [](Document& d) { removeMember(d, "instance_name"); }, Expect::Refused},
    {"no class_name", [](Document& d) { removeMember(d, "class_name"); }, Expect::Refused},
    {"no tmpl_params", [](Document& d) { removeMember(d, "tmpl_params"); }, Expect::Refused},
    {"an empty template entry", [](Document& d) { appendElement(d, "tmpl_params", "{}"); },
     Expect::Refused},
    {"an empty constructor entry", [](Document& d) { appendElement(d, "ctor_params", "{}"); },
     Expect::AsWithoutConstructorList},
    // Unknown and miscased names.
    {"Instance_name", [](Document& d) { renameMember(d, "instance_name", "Instance_name"); },
     Expect::Refused},
    {"CLASS_NAME", [](Document& d) { renameMember(d, "class_name", "CLASS_NAME"); },
     Expect::Refused},
    {"tmplParams", [](Document& d) { renameMember(d, "tmpl_params", "tmplParams"); },
     Expect::Refused},
    {"Ctor_params", [](Document& d) { renameMember(d, "ctor_params", "Ctor_params"); },
     Expect::AsWithoutConstructorList},
    {"an unknown template parameter",
     [](Document& d) { appendElement(d, "tmpl_params", R"({"name":"Bogus","value":"1"})"); },
     Expect::Refused},
    {"an unknown constructor parameter",
     [](Document& d) { appendElement(d, "ctor_params", R"({"name":"Bogus","value":"1"})"); },
     Expect::AsWithoutConstructorList},
    // NUL bytes: names and values count up to their first NUL, member names are whole.
    {"NUL at the end of the name instance_name",
     [](Document& d) { renameMember(d, "instance_name", std::string("instance_name\0", 14)); },
     Expect::Refused},
    {"NUL at the end of the name tmpl_params",
     [](Document& d) { renameMember(d, "tmpl_params", std::string("tmpl_params\0", 12)); },
     Expect::Refused},
    {"NUL and more after the instance name",
     [](Document& d) {
       d["instance_name"] = text(
           std::string(d["instance_name"].GetString()) + std::string("\0::x", 4), d.GetAllocator());
     },
     Expect::SameAsSeed},
    // Duplicate members: the first counts.
    {"a second instance_name", [](Document& d) { appendMember(d, "instance_name", "7"); },
     Expect::SameAsSeed},
    {"a second class_name", [](Document& d) { appendMember(d, "class_name", "null"); },
     Expect::SameAsSeed},
    {"a second tmpl_params",
     [](Document& d) { appendMember(d, "tmpl_params", R"([{"name":"Bogus","value":"x"}])"); },
     Expect::SameAsSeed},
    {"a second ctor_params", [](Document& d) { appendMember(d, "ctor_params", "7"); },
     Expect::SameAsSeed},
    {"an earlier synth_info",
     [](Document& d) { appendMember(d, "synth_info", R"({"class_name":"old"})"); },
     Expect::SameAsSeed},
    // Huge values.
    {"ten thousand unrelated members",
     [](Document& d) {
       // The name built by +=: a literal + a temporary string draws a false -Wrestrict at -O3.
       for (int i = 0; i < 10000; ++i) appendMember(d, std::string("x") += std::to_string(i), "[1]");
     },
     Expect::SameAsSeed},
    {"an unrelated member nested a thousand deep",
     [](Document& d) { appendMember(d, "deep", deepArray); }, Expect::SameAsSeed},
    {"every template entry a thousand times",
     [](Document& d) {
       Value repeated(rapidjson::kArrayType);
       for (int i = 0; i < 1000; ++i)
         for (const Value& entry : d["tmpl_params"].GetArray())
           repeated.PushBack(Value(entry, d.GetAllocator()), d.GetAllocator());
       d["tmpl_params"] = repeated;
     },
     Expect::SameAsSeed},
};

using BadShape = EveryEntryPoint;

TEST_P(BadShape, GetsWhatItsClassPromises) {
  const Target& target = registered();
  for (const std::string& seedJson : target.seeds) {
    const Document seed = parse(seedJson);
    for (const ShapeCase& shape : shapeCases) {
      SCOPED_TRACE(target.entryName + ", " + shape.what + ", seed " + seedJson.substr(0, 60));
      Document description = copyOf(seed);
      shape.mutate(description);
      expectPromised(target, seed, description, shape.expect);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Shapes of one parameter entry, applied to every entry of both lists.

struct EntryCase {
  const char* what;
  std::function<void(Value& list, rapidjson::SizeType at, Allocator&)> mutate;
  Expect expect;  // Refused in "ctor_params" means AsWithoutConstructorList
};

Value& nameOf(Value& list, rapidjson::SizeType at) { return list[at]["name"]; }
std::string textOf(const Value& value) { return {value.GetString(), value.GetStringLength()}; }

const EntryCase entryCases[] = {
    {"name miscased",
     [](Value& l, rapidjson::SizeType at, Allocator& a) {
       std::string name = textOf(nameOf(l, at));
       name[0] =
           static_cast<char>(std::islower(name[0]) ? std::toupper(name[0]) : std::tolower(name[0]));
       nameOf(l, at) = text(name, a);
     },
     Expect::Refused},
    {"name with a trailing space",
     [](Value& l, rapidjson::SizeType at, Allocator& a) {
       nameOf(l, at) = text(textOf(nameOf(l, at)) + " ", a);
     },
     Expect::Refused},
    {"no name", [](Value& l, rapidjson::SizeType at, Allocator&) { l[at].RemoveMember("name"); },
     Expect::Refused},
    {"no value", [](Value& l, rapidjson::SizeType at, Allocator&) { l[at].RemoveMember("value"); },
     Expect::Refused},
    {"name is a number",
     [](Value& l, rapidjson::SizeType at, Allocator&) { nameOf(l, at).SetInt(1); },
     Expect::Refused},
    {"value is a number",
     [](Value& l, rapidjson::SizeType at, Allocator&) { l[at]["value"].SetInt(64); },
     Expect::Refused},
    {"value is null",
     [](Value& l, rapidjson::SizeType at, Allocator&) { l[at]["value"].SetNull(); },
     Expect::Refused},
    {"value is an array",
     [](Value& l, rapidjson::SizeType at, Allocator& a) {
       Value inner(l[at]["value"], a);
       l[at]["value"].SetArray().PushBack(inner, a);
     },
     Expect::Refused},
    {"entry is an array",
     [](Value& l, rapidjson::SizeType at, Allocator& a) {
       Value name(l[at]["name"], a);
       l[at].SetArray().PushBack(name, a);
     },
     Expect::Refused},
    {"entry is emptied", [](Value& l, rapidjson::SizeType at, Allocator&) { l[at].SetObject(); },
     Expect::Refused},
    {"NUL and more after the name",
     [](Value& l, rapidjson::SizeType at, Allocator& a) {
       nameOf(l, at) = text(textOf(nameOf(l, at)) + std::string("\0Bogus", 6), a);
     },
     Expect::SameAsSeed},
    {"NUL and more after the value",
     [](Value& l, rapidjson::SizeType at, Allocator& a) {
       l[at]["value"] = text(textOf(l[at]["value"]) + std::string("\0abc", 4), a);
     },
     Expect::SameAsSeed},
    {"a second name and value in the entry",
     [](Value& l, rapidjson::SizeType at, Allocator& a) {
       l[at].AddMember("name", "Bogus", a).AddMember("value", "abc", a);
     },
     Expect::SameAsSeed},
    {"other members in the entry",
     [](Value& l, rapidjson::SizeType at, Allocator& a) {
       l[at].AddMember("note", Value(rapidjson::kObjectType).Move(), a);
     },
     Expect::SameAsSeed},
    // A repeated "Coeffs" entry is repeated in "synth_info" too.
    {"the entry twice",
     [](Value& l, rapidjson::SizeType at, Allocator& a) {
       Value copy(l[at], a);
       l.PushBack(copy, a);
     },
     Expect::SameDesign},
};

using BadEntry = EveryEntryPoint;

TEST_P(BadEntry, GetsWhatItsClassPromises) {
  const Target& target = registered();
  for (const std::string& seedJson : target.seeds) {
    const Document seed = parse(seedJson);
    for (const char* listName : {"tmpl_params", "ctor_params"}) {
      if (!seed.HasMember(listName)) continue;
      const bool constructorList = listName == std::string_view("ctor_params");
      for (rapidjson::SizeType at = 0; at < seed[listName].Size(); ++at) {
        for (const EntryCase& entryCase : entryCases) {
          SCOPED_TRACE(target.entryName + ", " + listName + "[" + std::to_string(at) + "] " +
                       entryCase.what + ", seed " + seedJson.substr(0, 60));
          Document description = copyOf(seed);
          entryCase.mutate(description[listName], at, description.GetAllocator());
          const Expect expect = constructorList && entryCase.expect == Expect::Refused
                                    ? Expect::AsWithoutConstructorList
                                    : entryCase.expect;
          expectPromised(target, seed, description, expect);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Bad and unusual integers. An integer parameter is a decimal-valued entry that raises
// std::invalid_argument for the text abc; every other text then follows std::stoi.

struct IntegerCase {
  std::function<std::string(const std::string& value)> text;
  std::optional<Outcome> error;  // none: the seed's own result
};

const std::string manyZeros(100000, '0');

// Zeros between the sign and the digits of a decimal text.
std::string withLeadingZeros(const std::string& value) {
  return value[0] == '-' ? "-" + manyZeros + value.substr(1) : manyZeros + value;
}

const IntegerCase integerCases[] = {
    {[](const std::string&) { return ""; }, Outcome::InvalidArgument},
    {[](const std::string&) { return "-"; }, Outcome::InvalidArgument},
    {[](const std::string&) { return " +x1"; }, Outcome::InvalidArgument},
    {[](const std::string&) {
       return std::string(
           "\0"
           "1",
           2);
     },
     Outcome::InvalidArgument},
    {[](const std::string&) { return "2147483648"; }, Outcome::OutOfRange},
    {[](const std::string&) { return "-2147483649"; }, Outcome::OutOfRange},
    {[](const std::string&) { return std::string(10000, '9'); }, Outcome::OutOfRange},
    {[](const std::string& v) { return " \t\n" + v; }, std::nullopt},
    {withLeadingZeros, std::nullopt},
    {[](const std::string& v) { return v + "abc"; }, std::nullopt},
    {[](const std::string& v) { return v + ".9e9"; }, std::nullopt},
    {[](const std::string& v) {
       return v + std::string(
                      "\0"
                      "99",
                      3);
     },
     std::nullopt},
};

bool isDecimal(const std::string& value) {
  return !value.empty() && value.find_first_not_of("-0123456789") == std::string::npos;
}

Document withValue(const Document& seed, const char* list, rapidjson::SizeType at,
                   const std::string& value) {
  Document description = copyOf(seed);
  description[list][at]["value"] = text(value, description.GetAllocator());
  return description;
}

using BadInteger = EveryEntryPoint;

TEST_P(BadInteger, RaisesAndLeavesNoTrace) {
  const Target& target = registered();
  for (const std::string& seedJson : target.seeds) {
    const Document seed = parse(seedJson);
    int templateIntegers = 0;
    for (const char* list : {"tmpl_params", "ctor_params"}) {
      if (!seed.HasMember(list)) continue;
      for (rapidjson::SizeType at = 0; at < seed[list].Size(); ++at) {
        const std::string value = textOf(seed[list][at]["value"]);
        if (!isDecimal(value)) continue;
        SCOPED_TRACE(target.entryName + ", " + list + " " + textOf(seed[list][at]["name"]) +
                     ", seed " + seedJson.substr(0, 60));
        // checkedCall shows the description unchanged and the flow not called on a raise.
        if (run(target, withValue(seed, list, at, "abc")).outcome != Outcome::InvalidArgument)
          continue;  // a flag or an ignored list: not an integer here
        if (list == std::string_view("tmpl_params")) ++templateIntegers;
        for (const IntegerCase& integer : integerCases) {
          const Result got = run(target, withValue(seed, list, at, integer.text(value)));
          if (integer.error)
            EXPECT_EQ(got.outcome, *integer.error) << integer.text(value).substr(0, 40);
          else
            EXPECT_EQ(got, run(target, seed)) << integer.text(value).substr(0, 40);
        }
      }
    }
    EXPECT_GT(templateIntegers, 0) << target.entryName << ": no integer parameter raised";
  }
}

// ---------------------------------------------------------------------------------------------

TEST(Seeds, CoverEveryRegisteredClassAndSynthesise) {
  const std::vector<Seed> seeds = loadSeeds(MORVALEN_SEED_CORPUS);
  const auto registry = plugin().registry();
  std::map<std::string, std::string> listed;
  for (const ListedBlock& block : listedBlocks) listed[block.className] = block.entryPoint;
  EXPECT_EQ(registry, listed) << "the registry is not the list of common/blocks.def";
  for (const Seed& seed : seeds)
    EXPECT_TRUE(registry.contains(seed.className)) << seed.file << " names no registered class";
  for (const Target& target : targets()) {
    const bool seeded = std::any_of(seeds.begin(), seeds.end(), [&target](const Seed& seed) {
      return seed.className == target.className;
    });
    EXPECT_TRUE(seeded) << "add a seed description of " << target.className
                        << " to tests/fuzz/corpus/";
    for (const std::string& seed : target.seeds)
      EXPECT_EQ(run(target, parse(seed)).outcome, Outcome::Synthesised) << seed;
  }
}

using HugeValue = EveryEntryPoint;

TEST_P(HugeValue, AMegabyteInstanceNameBecomesTheDesignName) {
  const std::string instanceName = std::string(1 << 19, 'a') + "::" + std::string(1 << 19, 'b');
  const std::string designName =
      "morvalen_" + std::string(1 << 19, 'a') + "_" + std::string(1 << 19, 'b') + "_graph";
  const Target& target = registered();
  Document description = parse(target.seeds.front());
  description["instance_name"] = text(instanceName, description.GetAllocator());
  const Result got = run(target, description);
  ASSERT_EQ(got.outcome, Outcome::Synthesised) << target.entryName;
  EXPECT_EQ(textOf(parse(got.design)["Design-Name"]), designName) << target.entryName;
}

// A flow that fails, whatever it answers: the entry point answers 1 after exactly one flow call,
// which got the design of a successful call in its family's flow mode, and leaves the
// description as it was, without "synth_info". On every seed.
using FailedFlow = EveryEntryPoint;

TEST_P(FailedFlow, AnswersOneAfterOneFlowCallAndLeavesTheDescription) {
  const Target& target = registered();
  const int32_t familyMode = GetParam().family == std::string_view("gemm")
                                 ? MORVALEN_FLOW_MODE_MATRIX
                                 : MORVALEN_FLOW_MODE_SIGNAL;
  for (const std::string& seed : target.seeds) {
    const CheckedCall succeeded = checkedCall(target.entry, parse(seed));
    ASSERT_EQ(succeeded.outcome, Outcome::Synthesised) << target.entryName << " on " << seed;
    ASSERT_EQ(succeeded.flowCalls.size(), 1u) << target.entryName;
    for (const int32_t flowAnswer : {1, 2, 3, -1, INT_MAX}) {
      SCOPED_TRACE(target.entryName + ", the flow answering " + std::to_string(flowAnswer) +
                   ", seed " + seed.substr(0, 60));
      const CheckedCall call = checkedCall(target.entry, parse(seed), flowAnswer);
      EXPECT_EQ(call.fault, "");
      EXPECT_EQ(call.outcome, Outcome::Refused);
      ASSERT_EQ(call.flowCalls.size(), 1u);
      EXPECT_EQ(call.flowCalls[0].design, succeeded.flowCalls[0].design);
      EXPECT_EQ(call.flowCalls[0].mode, familyMode);
      EXPECT_EQ(call.after, serialised(parse(seed)));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A reused document: the plug-in remembers nothing, so each call on a document gets what a fresh
// copy of it, as it stands, would get.

using ReusedDocument = EveryEntryPoint;

// The parameter is the block whose seed the document starts as.
TEST_P(ReusedDocument, EveryEntryPointInTurnActsAsOnAFreshCopy) {
  const Target& owner = registered();
  Document description = parse(owner.seeds.front());
  for (const Target& target : targets()) {
    const CheckedCall fresh = checkedCall(target.entry, description);
    ASSERT_EQ(fresh.fault, "") << target.entryName;
    try {
      target.entry(description);
    } catch (const std::exception&) {
    }
    EXPECT_EQ(serialised(description), fresh.after)
        << target.entryName << " after " << owner.entryName;
  }
}

TEST_P(ReusedDocument, TwoSuccessesLeaveTwoEqualSynthInfos) {
  const Target& target = registered();
  Document description = parse(target.seeds.front());
  const size_t members = description.MemberCount();
  flowDoubleReset(0);
  ASSERT_EQ(target.entry(description), 0) << target.entryName;
  ASSERT_EQ(target.entry(description), 0) << target.entryName;
  const auto calls = flowDoubleCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].design, calls[1].design) << target.entryName;
  ASSERT_EQ(description.MemberCount(), members + 2) << target.entryName;
  const auto& last = *(description.MemberEnd() - 1);
  const auto& previous = *(description.MemberEnd() - 2);
  EXPECT_STREQ(last.name.GetString(), "synth_info");
  EXPECT_STREQ(previous.name.GetString(), "synth_info");
  EXPECT_EQ(serialised(last.value), serialised(previous.value)) << target.entryName;
}

INSTANTIATE_TEST_SUITE_P(Blocks, BadShape, ::testing::ValuesIn(listedBlocks), EntryPointName());
INSTANTIATE_TEST_SUITE_P(Blocks, BadEntry, ::testing::ValuesIn(listedBlocks), EntryPointName());
INSTANTIATE_TEST_SUITE_P(Blocks, BadInteger, ::testing::ValuesIn(listedBlocks), EntryPointName());
INSTANTIATE_TEST_SUITE_P(Blocks, HugeValue, ::testing::ValuesIn(listedBlocks), EntryPointName());
INSTANTIATE_TEST_SUITE_P(Blocks, FailedFlow, ::testing::ValuesIn(listedBlocks), EntryPointName());
INSTANTIATE_TEST_SUITE_P(Blocks, ReusedDocument, ::testing::ValuesIn(listedBlocks),
                         EntryPointName());

// ---------------------------------------------------------------------------------------------
// An unloaded plug-in: a host may keep and save its documents after unloading it, so what every
// write-back added belongs to the document. Each test runs in a child process of its own, where
// the plug-in is loaded only by the test: a crash fails the test, and LeakSanitizer (ASan
// build) checks at its exit.

// Calls every registered entry point on every seed through a freshly loaded plug-in, unloaded
// before this returns; answers the descriptions, serialised right after their calls, and keeps
// the documents in `kept`. Exits with 5 when a seed does not synthesise, with 6 when its last
// member is not the "synth_info" that names the design the flow got.
std::vector<std::string> callEverythingThroughAFreshPlugin(std::vector<Document>& kept) {
  const std::vector<Seed> seeds = loadSeeds(MORVALEN_SEED_CORPUS);
  std::vector<std::string> results;
  Plugin loaded;
  for (const auto& [className, entryName] : loaded.registry()) {
    for (const Seed& seed : seeds) {
      if (seed.className != className) continue;
      Document& description = kept.emplace_back(parse(seed.json));
      flowDoubleReset(0);
      if (loaded.call(entryName, description) != 0) std::_Exit(5);
      const auto flowCalls = flowDoubleCalls();
      const Value& last = (description.MemberEnd() - 1)->value;
      if (flowCalls.size() != 1 || textOf((description.MemberEnd() - 1)->name) != "synth_info" ||
          !last.IsObject() || !last.HasMember("class_name") ||
          serialised(last["class_name"]) != serialised(parse(flowCalls[0].design)["Design-Name"]))
        std::_Exit(6);
      results.push_back(serialised(description));
    }
  }
  return results;
}

TEST(UnloadedPluginDeathTest, EveryWriteBackOutlivesThePlugin) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto useAfterUnload = [] {
    std::vector<Document> kept;
    const std::vector<std::string> written = callEverythingThroughAFreshPlugin(kept);
    if (written.empty()) std::_Exit(2);
    if (dlopen(MORVALEN_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr) std::_Exit(3);
    for (size_t at = 0; at < kept.size(); ++at)
      if (serialised(kept[at]) != written[at]) std::_Exit(4);
    std::exit(0);  // not _Exit: LeakSanitizer runs at exit
  };
  EXPECT_EXIT(useAfterUnload(), ::testing::ExitedWithCode(0), "");
}

TEST(UnloadedPluginDeathTest, ReloadingGivesTheSameAnswersAndLeaksNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto reloadThreeTimes = [] {
    std::vector<Document> kept;
    const std::vector<std::string> first = callEverythingThroughAFreshPlugin(kept);
    for (int cycle = 0; cycle < 2; ++cycle)
      if (callEverythingThroughAFreshPlugin(kept) != first) std::_Exit(4);
    std::exit(0);
  };
  EXPECT_EXIT(reloadThreeTimes(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace morvalen::test
