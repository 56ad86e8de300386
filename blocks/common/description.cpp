// SPDX-License-Identifier: Apache-2.0
#include "common/description.hpp"

#include <algorithm>
#include <utility>

namespace morvalen {

using detail::findMember;
using detail::stringOf;

std::string_view getTypeStr(std::string_view typeName) {
  constexpr std::string_view structPrefix = "struct ";
  // The prefix goes before the comparisons, so "struct int" also becomes "int32".
  if (typeName.starts_with(structPrefix)) typeName.remove_prefix(structPrefix.size());
  if (typeName == "short") return "int16";
  if (typeName == "int") return "int32";
  return typeName;
}

// One pass over the instance name, each "::" (taken from the left) becoming "_", written into a
// string sized once for the longest result.
std::string designNameFrom(std::string_view instanceName) {
  constexpr std::string_view prefix = "morvalen_";
  constexpr std::string_view suffix = "_graph";
  std::string name(prefix.size() + instanceName.size() + suffix.size(), '\0');
  char* out = std::copy(prefix.begin(), prefix.end(), name.data());
  for (size_t at = 0; at < instanceName.size() && instanceName[at] != '\0'; ++at) {
    // A lone ":" is kept, and with three in a row the left pair wins: "a:::b" gives "a_:b".
    const bool separator = instanceName[at] == ':' && at + 1 < instanceName.size() &&
                           instanceName[at + 1] == ':';
    *out++ = separator ? '_' : instanceName[at];
    // Steps over the pair's second colon; the loop's own step passes the first.
    if (separator) ++at;
  }
  out = std::copy(suffix.begin(), suffix.end(), out);
  // Cuts the unused tail: "a::b" fills 18 of the 19 characters reserved, as each pair shrinks by
  // one.
  name.resize(static_cast<size_t>(out - name.data()));
  return name;
}

namespace detail {

bool readHead(const rapidjson::Value& description, std::string& designName, Refusal* why) {
  // The reason is worked out only after a failure and only when asked for, by running the checks
  // again in headFault.
  const auto refused = [&] {
    if (why != nullptr) *why = headFault(description);
    return false;
  };
  if (!description.IsObject()) return refused();
  const rapidjson::Value* instanceName = findMember(description, "instance_name");
  if (instanceName == nullptr || !instanceName->IsString()) return refused();
  designName = designNameFrom(stringOf(*instanceName));
  // By now `designName` is already set, so a missing "class_name" returns false with the name
  // filled in.
  return findMember(description, "class_name") != nullptr || refused();
}

}  // namespace detail

// Makes the same checks as readHead in the same order, so the reason names the member that stopped
// the reading. A change to one must be made in the other.
Refusal headFault(const rapidjson::Value& description) {
  Refusal fault;
  if (!description.IsObject()) {
    fault.kind = Refusal::Kind::NotAnObject;
    fault.found = description.GetType();
    return fault;
  }
  for (const std::string_view member : {"instance_name", "class_name"}) {
    const rapidjson::Value* found = findMember(description, member);
    fault.member = member;
    if (found == nullptr) {
      fault.kind = Refusal::Kind::MissingMember;
      return fault;
    }
    if (member == "instance_name" && !found->IsString()) {
      fault.kind = Refusal::Kind::MemberType;
      fault.found = found->GetType();
      return fault;
    }
  }
  // A new Refusal, because `fault` already carries the last member looked at.
  return {};
}

// Explains an entry that entryText turned down; readParams adds the position afterwards.
Refusal entryFault(const rapidjson::Value& entry) {
  Refusal fault;
  if (!entry.IsObject()) {
    fault.kind = Refusal::Kind::EntryNotObject;
    fault.found = entry.GetType();
    return fault;
  }
  const rapidjson::Value* name = findMember(entry, "name");
  const rapidjson::Value* value = findMember(entry, "value");
  // Kept before the checks, so a fault in "value" can still tell which parameter it belongs to.
  if (name != nullptr && name->IsString()) fault.name = stringOf(*name);
  // "name" is checked first: an entry with neither field is reported as missing "name".
  for (const auto& [field, found] : {std::pair{"name", name}, std::pair{"value", value}}) {
    fault.field = field;
    if (found == nullptr) {
      fault.kind = Refusal::Kind::EntryFieldMissing;
      return fault;
    }
    if (!found->IsString()) {
      fault.kind = Refusal::Kind::EntryFieldType;
      fault.found = found->GetType();
      return fault;
    }
  }
  return {};
}

}  // namespace morvalen
