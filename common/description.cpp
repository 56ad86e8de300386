#include "common/description.hpp"

namespace morvalen {

namespace {

std::string_view stringOf(const rapidjson::Value& text) {
  return {text.GetString(), text.GetStringLength()};
}

const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
  const auto found = object.FindMember(name);
  return found == object.MemberEnd() ? nullptr : &found->value;
}

}  // namespace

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

std::optional<EntryText> entryText(const rapidjson::Value& entry) {
  if (!entry.IsObject()) return std::nullopt;
  const rapidjson::Value* name = member(entry, "name");
  const rapidjson::Value* value = member(entry, "value");
  if (name == nullptr || value == nullptr || !name->IsString() || !value->IsString())
    return std::nullopt;
  return EntryText{upToNul(stringOf(*name)), stringOf(*value)};
}

const rapidjson::Value* arrayMember(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value* found = member(object, name);
  return found != nullptr && found->IsArray() ? found : nullptr;
}

bool readHead(const rapidjson::Value& description, std::string& designName) {
  if (!description.IsObject()) return false;
  const rapidjson::Value* instanceName = member(description, "instance_name");
  if (instanceName == nullptr || !instanceName->IsString()) return false;
  designName = designNameFrom(upToNul(stringOf(*instanceName)));
  return member(description, "class_name") != nullptr;
}

}  // namespace detail

}  // namespace morvalen
