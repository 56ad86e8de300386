#include "common/design_document.hpp"

namespace morvalen {

namespace {

rapidjson::Value copiedText(std::string_view text, rapidjson::Document::AllocatorType& pool) {
  return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), pool);
}

}  // namespace

DesignWriter::DesignWriter(rapidjson::Document& design, std::string_view designName,
                           ConstantText designType)
    : design_(design) {
  auto& pool = design_.GetAllocator();
  design_.SetObject();
  design_.AddMember("Design-Name", copiedText(designName, pool), pool);
  design_.AddMember("Design-Type", designType, pool);
}

DesignWriter& DesignWriter::add(ConstantText member, rapidjson::Value& value) {
  spec_.AddMember(member, value, design_.GetAllocator());
  return *this;
}

DesignWriter& DesignWriter::text(ConstantText member, std::string_view value) {
  rapidjson::Value copy = copiedText(value, design_.GetAllocator());
  return add(member, copy);
}

DesignWriter& DesignWriter::signed32(ConstantText member, int32_t value) {
  rapidjson::Value number(value);
  return add(member, number);
}

DesignWriter& DesignWriter::unsigned32(ConstantText member, int32_t value) {
  rapidjson::Value number(static_cast<uint32_t>(value));
  return add(member, number);
}

DesignWriter& DesignWriter::boolean(ConstantText member, bool value) {
  rapidjson::Value flag(value);
  return add(member, flag);
}

DesignWriter& DesignWriter::interfaceWord(ConstantText member, int32_t interfaceType) {
  rapidjson::Value word(interfaceType == 1 ? ConstantText("stream") : ConstantText("window"));
  return add(member, word);
}

DesignWriter& DesignWriter::signed32IfPositive(ConstantText member, int32_t value) {
  return value > 0 ? signed32(member, value) : *this;
}

void DesignWriter::finish() {
  auto& pool = design_.GetAllocator();
  design_.AddMember("Design-Spec", spec_, pool);
  design_.AddMember("OutputDir", "morvalen", pool);
}

}  // namespace morvalen
