/*
 * Turns the names in a block description into the forms the design document uses: `readHead`
 * checks the head and derives the design name through `designNameFrom`, while `getTypeStr` maps
 * type words.
 */
#include "common/description.hpp"

namespace morvalen {

using detail::findMember;
using detail::stringOf;

// "struct cint16" gives "cint16"; words other than "short" and "int" pass through.
std::string getTypeStr(std::string_view typeName) {
  constexpr std::string_view structPrefix = "struct ";
  if (typeName.starts_with(structPrefix)) typeName.remove_prefix(structPrefix.size());
  if (typeName == "short") return "int16";
  if (typeName == "int") return "int32";
  return std::string(typeName);
}

std::string designNameFrom(std::string_view instanceName) {
  constexpr std::string_view separator = "::";
  std::string name = "morvalen_";
  // The 6 is the length of "_graph"; since each "::" shrinks to one underscore, this is enough:
  // "a::b" becomes "morvalen_a_b_graph".
  name.reserve(name.size() + instanceName.size() + 6);
  for (size_t at = instanceName.find(separator); at != std::string_view::npos;
       at = instanceName.find(separator)) {
    name.append(instanceName.substr(0, at)).push_back('_');
    instanceName.remove_prefix(at + separator.size());
  }
  name.append(instanceName).append("_graph");
  return name;
}

namespace detail {

// `designName` is already overwritten when a missing "class_name" makes this return false.
bool readHead(const rapidjson::Value& description, std::string& designName) {
  if (!description.IsObject()) return false;
  const rapidjson::Value* instanceName = findMember(description, "instance_name");
  if (instanceName == nullptr || !instanceName->IsString()) return false;
  designName = designNameFrom(upToNul(stringOf(*instanceName)));
  return findMember(description, "class_name") != nullptr;
}

}  // namespace detail

}  // namespace morvalen
