#include "common/design_document.hpp"

namespace morvalen {

namespace {

rapidjson::Value copiedText(std::string_view text, rapidjson::Document::AllocatorType& pool) {
  return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), pool);
}

}  // namespace

DesignWriter::DesignWriter(rapidjson::Document& design, std::string_view designName,
                           const char* designType)
    : design_(design) {
  auto& pool = design_.GetAllocator();
  design_.SetObject();
  design_.AddMember("Design-Name", copiedText(designName, pool), pool);
  design_.AddMember("Design-Type", rapidjson::StringRef(designType), pool);
}

DesignWriter& DesignWriter::add(const char* member, rapidjson::Value& value) {
  spec_.AddMember(rapidjson::StringRef(member), value, design_.GetAllocator());
  return *this;
}

DesignWriter& DesignWriter::text(const char* member, std::string_view value) {
  rapidjson::Value copy = copiedText(value, design_.GetAllocator());
  return add(member, copy);
}

DesignWriter& DesignWriter::signed32(const char* member, int32_t value) {
  rapidjson::Value number(value);
  return add(member, number);
}

DesignWriter& DesignWriter::unsigned32(const char* member, int32_t value) {
  rapidjson::Value number(static_cast<uint32_t>(value));
  return add(member, number);
}

DesignWriter& DesignWriter::boolean(const char* member, bool value) {
  rapidjson::Value flag(value);
  return add(member, flag);
}

DesignWriter& DesignWriter::interfaceWord(const char* member, int32_t interfaceType) {
  rapidjson::Value word(rapidjson::StringRef(interfaceType == 1 ? "stream" : "window"));
  return add(member, word);
}

DesignWriter& DesignWriter::signed32IfPositive(const char* member, int32_t value) {
  return value > 0 ? signed32(member, value) : *this;
}

void DesignWriter::finish() {
  auto& pool = design_.GetAllocator();
  design_.AddMember("Design-Spec", spec_, pool);
  design_.AddMember("OutputDir", "morvalen", pool);
}

}  // namespace morvalen
