// SPDX-License-Identifier: Apache-2.0
#include "explain/entries.hpp"

#include <optional>

#include "common/decimal.hpp"
#include "common/description.hpp"

namespace morvalen::synth::entries {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && detail::isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && detail::isSpace(text.back())) text.remove_suffix(1);
  return text;
}

const ParamInfo* rowOf(const CatalogueEntry& block, const Entry& entry) {
  for (const TableInfo& table : block.recipe->tables)
    if (table.list == entry.list)
      for (const ParamInfo& row : table.params)
        if (row.name == entry.compared) return &row;
  return nullptr;
}

std::vector<Entry> entriesOf(const rapidjson::Value& description) {
  std::vector<Entry> entries;
  if (!description.IsObject()) return entries;
  const rapidjson::Value* lists[] = {detail::arrayMember(description, "tmpl_params"),
                                     detail::arrayMember(description, "ctor_params")};
  entries.reserve((lists[0] ? lists[0]->Size() : 0) + (lists[1] ? lists[1]->Size() : 0));
  for (const rapidjson::Value* array : lists) {
    if (array == nullptr) continue;
    const std::string_view list = array == lists[0] ? "tmpl_params" : "ctor_params";
    for (rapidjson::SizeType at = 0; at < array->Size(); ++at)
      if (const std::optional<detail::EntryText> text = detail::entryText((*array)[at]))
        entries.push_back({list, at, text->name, text->value, upToNul(text->name)});
  }
  return entries;
}

const rapidjson::Value* designMember(const rapidjson::Value& design, std::string_view member) {
  if (!design.IsObject()) return nullptr;
  const auto spec = design.FindMember("Design-Spec");
  if (spec == design.MemberEnd() || !spec->value.IsObject()) return nullptr;
  const auto found =
      spec->value.FindMember(rapidjson::Value(rapidjson::StringRef(member.data(), member.size())));
  return found == spec->value.MemberEnd() ? nullptr : &found->value;
}

}  // namespace morvalen::synth::entries
