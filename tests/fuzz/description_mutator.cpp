// SPDX-License-Identifier: Apache-2.0
// The structure-aware mutation of the description fuzz targets: inputs are instance
// descriptions, mutated as JSON trees (names, values, types and shapes) rather than as bytes, so
// that they stay descriptions and reach the deep paths. Its vocabulary is the names and values
// of the seed corpus (tests/fuzz/corpus/).
#include "description_mutator.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fuzz_harness.hpp"
#include "seeds.hpp"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace morvalen::fuzz {

namespace {

using rapidjson::Value;
using Allocator = rapidjson::Document::AllocatorType;
using Random = std::minstd_rand;

// Texts that the reading rules treat specially: integer edges and forms, type words, design-name
// separators, NUL bytes.
const std::vector<std::string> interestingTexts = {"0",
                                                   "1",
                                                   "-1",
                                                   "2",
                                                   "64",
                                                   "+7",
                                                   " 42",
                                                   "-0",
                                                   "007",
                                                   "12abc",
                                                   "1.5",
                                                   "0x10",
                                                   "abc",
                                                   "",
                                                   "-",
                                                   "+",
                                                   " ",
                                                   "\t9",
                                                   "2147483647",
                                                   "2147483648",
                                                   "-2147483648",
                                                   "-2147483649",
                                                   "4294967296",
                                                   "99999999999999999999",
                                                   "short",
                                                   "int",
                                                   "struct short",
                                                   "struct int",
                                                   "struct cint16",
                                                   "struct ",
                                                   "struct",
                                                   "cint16",
                                                   "cfloat",
                                                   "Short",
                                                   "int ",
                                                   "::",
                                                   "a::",
                                                   "a:::b",
                                                   "::x::",
                                                   std::string("1\0"
                                                               "2",
                                                               3),
                                                   std::string("\0", 1),
                                                   std::string("Coeffs\0x", 8)};

// The names and string values of the seed corpus, and the registered class names.
struct Vocabulary {
  std::vector<std::string> names;
  std::vector<std::string> texts;
};

void collectWords(const Value& value, Vocabulary& words) {
  if (value.IsString()) words.texts.emplace_back(value.GetString(), value.GetStringLength());
  if (value.IsObject()) {
    for (const auto& member : value.GetObject()) {
      words.names.emplace_back(member.name.GetString(), member.name.GetStringLength());
      collectWords(member.value, words);
    }
  }
  if (value.IsArray())
    for (const Value& element : value.GetArray()) collectWords(element, words);
}

void deduplicate(std::vector<std::string>& words) {
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
}

Vocabulary& vocabulary() {
  static Vocabulary words = [] {
    Vocabulary found;
    for (const morvalen::test::Seed& seed : morvalen::test::loadSeeds(MORVALEN_SEED_CORPUS)) {
      rapidjson::Document description;
      description.Parse(seed.json.c_str());
      collectWords(description, found);
    }
    for (const auto& entryPoint : morvalen::fuzz::entryPoints())
      found.texts.push_back(entryPoint.className);
    // A parameter name is as likely in "name" as a member name.
    found.texts.insert(found.texts.end(), found.names.begin(), found.names.end());
    found.texts.insert(found.texts.end(), interestingTexts.begin(), interestingTexts.end());
    deduplicate(found.names);
    deduplicate(found.texts);
    return found;
  }();
  return words;
}

template <class Items>
const auto& pick(const Items& items, Random& random) {
  return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(random)];
}

size_t below(size_t bound, Random& random) {
  return std::uniform_int_distribution<size_t>(0, bound - 1)(random);
}

// The member at a random place of a non-empty object.
Value::MemberIterator anyMember(Value& object, Random& random) {
  return object.MemberBegin() + static_cast<std::ptrdiff_t>(below(object.MemberCount(), random));
}

Value text(const std::string& content, Allocator& pool) {
  return Value(content.data(), static_cast<rapidjson::SizeType>(content.size()), pool);
}

// A string changed the way libFuzzer changes bytes.
std::string byteMutated(const Value& string) {
  std::string bytes(string.GetString(), string.GetStringLength());
  if (bytes.empty()) return "0";
  const size_t size = bytes.size();
  bytes.resize(size + 16);
  bytes.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(bytes.data()), size, bytes.size()));
  return bytes;
}

// A different text: from the vocabulary, a changed case, a NUL or space inserted, or bytes.
std::string changedText(const Value& string, const std::vector<std::string>& words,
                        Random& random) {
  std::string current(string.GetString(), string.GetStringLength());
  switch (below(5, random)) {
    case 0:
    case 1:
      return pick(words, random);
    case 2:
      if (!current.empty()) {
        char& c = current[below(current.size(), random)];
        c = static_cast<char>(c ^ 0x20);  // the case of a letter
      }
      return current;
    case 3:
      current.insert(below(current.size() + 1, random),
                     below(2, random) ? std::string(1, '\0') : std::string(" "));
      return current;
    default:
      return byteMutated(string);
  }
}

// A value of some JSON type, to replace another.
Value anyValue(Random& random, Allocator& pool) {
  switch (below(9, random)) {
    case 0:
      return Value(static_cast<int>(below(3, random)) - 1);
    case 1:
      return Value(below(2, random) ? INT_MIN : INT_MAX);
    case 2:
      return Value(4294967295u);
    case 3:
      return Value(1.5);
    case 4:
      return Value(below(2, random) == 0);
    case 5:
      return Value(rapidjson::kNullType);
    case 6:
      return Value(rapidjson::kObjectType);
    case 7:
      return Value(rapidjson::kArrayType);
    default:
      return text(pick(vocabulary().texts, random), pool);
  }
}

Value parameterEntry(Random& random, Allocator& pool) {
  Value entry(rapidjson::kObjectType);
  entry.AddMember(text("name", pool), text(pick(vocabulary().texts, random), pool), pool);
  entry.AddMember(text("value", pool), text(pick(vocabulary().texts, random), pool), pool);
  return entry;
}

// Every node of the tree, by kind; member names count as strings.
struct Nodes {
  std::vector<Value*> values;
  std::vector<Value*> strings;
  std::vector<Value*> names;
  std::vector<Value*> objects;
  std::vector<Value*> arrays;
};

void collectNodes(Value& value, Nodes& nodes) {
  nodes.values.push_back(&value);
  if (value.IsString()) nodes.strings.push_back(&value);
  if (value.IsObject()) {
    nodes.objects.push_back(&value);
    for (auto& member : value.GetObject()) {
      nodes.names.push_back(&member.name);
      collectNodes(member.value, nodes);
    }
  }
  if (value.IsArray()) {
    nodes.arrays.push_back(&value);
    for (Value& element : value.GetArray()) collectNodes(element, nodes);
  }
}

// Swaps two neighbouring children of an object or array: order decides which of two members of
// one name counts, and which of two entries wins.
void swapNeighbours(Value& container, Random& random) {
  if (container.IsObject() && container.MemberCount() >= 2) {
    const rapidjson::SizeType at =
        static_cast<rapidjson::SizeType>(below(container.MemberCount() - 1, random));
    auto first = container.MemberBegin() + at;
    auto second = first + 1;
    first->name.Swap(second->name);
    first->value.Swap(second->value);
  } else if (container.IsArray() && container.Size() >= 2) {
    const rapidjson::SizeType at =
        static_cast<rapidjson::SizeType>(below(container.Size() - 1, random));
    container[at].Swap(container[at + 1]);
  }
}

// One change of the tree; false when the chosen change found nothing to change.
bool mutateTree(rapidjson::Document& description, Random& random) {
  Allocator& pool = description.GetAllocator();
  Nodes nodes;
  collectNodes(description, nodes);
  const Vocabulary& words = vocabulary();
  switch (below(12, random)) {
    case 0:  // rename a member
      if (nodes.names.empty()) return false;
      {
        Value* name = pick(nodes.names, random);
        *name = text(changedText(*name, words.names, random), pool);
      }
      return true;
    case 1:  // change a text
    case 2:
      if (nodes.strings.empty()) return false;
      {
        Value* string = pick(nodes.strings, random);
        *string = text(changedText(*string, words.texts, random), pool);
      }
      return true;
    case 3:  // change a type
      *pick(nodes.values, random) = anyValue(random, pool);
      return true;
    case 4:  // add a parameter entry, or any element
      if (nodes.arrays.empty()) return false;
      pick(nodes.arrays, random)
          ->PushBack(below(4, random) ? parameterEntry(random, pool) : anyValue(random, pool),
                     pool);
      return true;
    case 5:  // add a member
      if (nodes.objects.empty()) return false;
      pick(nodes.objects, random)
          ->AddMember(text(pick(words.names, random), pool), anyValue(random, pool), pool);
      return true;
    case 6:  // remove a member or an element
    {
      Value* container = pick(nodes.values, random);
      if (container->IsObject() && container->MemberCount() > 0)
        container->EraseMember(anyMember(*container, random));
      else if (container->IsArray() && container->Size() > 0)
        container->Erase(container->Begin() + below(container->Size(), random));
      else
        return false;
      return true;
    }
    case 7:  // repeat a member (same name) or an element
    {
      Value* container = pick(nodes.values, random);
      if (container->IsObject() && container->MemberCount() > 0) {
        const auto& member = *anyMember(*container, random);
        Value name(member.name, pool);
        Value value(member.value, pool);
        container->AddMember(name, value, pool);
      } else if (container->IsArray() && container->Size() > 0) {
        Value copy((*container)[static_cast<rapidjson::SizeType>(below(container->Size(), random))],
                   pool);
        container->PushBack(copy, pool);
      } else {
        return false;
      }
      return true;
    }
    case 8:  // reorder
      swapNeighbours(*pick(nodes.values, random), random);
      return true;
    case 9:  // move an entry between the two lists
    {
      if (!description.IsObject()) return false;
      const auto templates = description.FindMember("tmpl_params");
      const auto constructors = description.FindMember("ctor_params");
      if (templates == description.MemberEnd() || constructors == description.MemberEnd() ||
          !templates->value.IsArray() || !constructors->value.IsArray())
        return false;
      const bool forth = below(2, random) != 0;
      Value& from = forth ? templates->value : constructors->value;
      Value& to = forth ? constructors->value : templates->value;
      if (from.Empty()) return false;
      Value* moving = from.Begin() + below(from.Size(), random);
      Value entry(*moving, pool);
      from.Erase(moving);
      to.PushBack(entry, pool);
      return true;
    }
    case 10:  // wrap a value in an array or an entry
    {
      Value* value = pick(nodes.values, random);
      Value inner(*value, pool);
      if (below(2, random)) {
        value->SetArray().PushBack(inner, pool);
      } else {
        value->SetObject().AddMember(text("value", pool), inner, pool);
      }
      return true;
    }
    default:  // the instance name or the class name from the vocabulary
    {
      if (!description.IsObject()) return false;
      const char* name = below(2, random) ? "instance_name" : "class_name";
      Value value = text(pick(words.texts, random), pool);
      const auto found = description.FindMember(name);
      if (found != description.MemberEnd())
        found->value = value;
      else
        description.AddMember(text(name, pool), value, pool);
      return true;
    }
  }
}

size_t written(const Value& value, uint8_t* data, size_t maxSize) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  value.Accept(writer);
  if (out.GetSize() > maxSize) return 0;
  std::memcpy(data, out.GetString(), out.GetSize());
  return out.GetSize();
}

bool parsed(const uint8_t* data, size_t size, rapidjson::Document& description) {
  return morvalen::fuzz::parseInput(data, size, description);
}

}  // namespace

size_t mutateDescription(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  Random random(seed);
  rapidjson::Document description;
  // Now and then, or when the input is no JSON, the bytes themselves.
  if (below(16, random) == 0 || !parsed(data, size, description))
    return LLVMFuzzerMutate(data, size, maxSize);
  const size_t changes = 1 + below(3, random);
  for (size_t change = 0; change < changes;)
    if (mutateTree(description, random)) ++change;
  const size_t size_written = written(description, data, maxSize);
  return size_written != 0 ? size_written : LLVMFuzzerMutate(data, size, maxSize);
}

// Grafts a node of the second description into the first: an entry into a list, or a subtree
// in place of another.
size_t crossDescriptions(const uint8_t* data1, size_t size1, const uint8_t* data2,
                         size_t size2, uint8_t* out, size_t maxOutSize, unsigned int seed) {
  Random random(seed);
  rapidjson::Document first;
  rapidjson::Document second;
  if (!parsed(data1, size1, first) || !parsed(data2, size2, second)) return 0;
  Nodes into;
  Nodes from;
  collectNodes(first, into);
  collectNodes(second, from);
  Value graft(*pick(from.values, random), first.GetAllocator());
  if (!into.arrays.empty() && below(2, random))
    pick(into.arrays, random)->PushBack(graft, first.GetAllocator());
  else if (into.values.size() > 1)
    *into.values[1 + below(into.values.size() - 1, random)] = graft;
  else
    return 0;
  return written(first, out, maxOutSize);
}

}  // namespace morvalen::fuzz
