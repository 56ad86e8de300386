// SPDX-License-Identifier: Apache-2.0
#include "explain/describe.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include <morvalen/flow.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "explain/warnings.hpp"

namespace morvalen::synth {
namespace {

// A parameter entry of a probe description.
struct Given {
  std::string_view name;
  std::string value;
};

// A small description: what the lists hold.
struct Probe {
  std::vector<Given> templateParams;
  std::vector<Given> constructorParams;
};

rapidjson::Value entriesOf(const std::vector<Given>& entries,
                           rapidjson::Document::AllocatorType& pool) {
  rapidjson::Value list(rapidjson::kArrayType);
  for (const Given& given : entries) {
    rapidjson::Value entry(rapidjson::kObjectType);
    entry.AddMember("name",
                    rapidjson::Value(given.name.data(),
                                     static_cast<rapidjson::SizeType>(given.name.size()), pool),
                    pool);
    entry.AddMember("value", rapidjson::Value(given.value.c_str(), pool), pool);
    list.PushBack(entry, pool);
  }
  return list;
}

// The "Design-Spec" the block makes of the probe, copied into its own document; nothing when
// the block refuses it or a value does not convert.
std::optional<rapidjson::Document> designSpecOf(const CatalogueEntry& entry, const Probe& probe) {
  rapidjson::Document description;
  description.SetObject();
  auto& pool = description.GetAllocator();
  description.AddMember("instance_name", "describe", pool);
  description.AddMember(
      "class_name",
      rapidjson::Value(entry.className.data(),
                       static_cast<rapidjson::SizeType>(entry.className.size()), pool),
      pool);
  description.AddMember("tmpl_params", entriesOf(probe.templateParams, pool), pool);
  description.AddMember("ctor_params", entriesOf(probe.constructorParams, pool), pool);
  rapidjson::Document design;
  try {
    if (!entry.recipe->designFrom(description, design, nullptr)) return std::nullopt;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
  if (!design.IsObject() || !design.HasMember("Design-Spec")) return std::nullopt;
  rapidjson::Document copy;
  copy.CopyFrom(design["Design-Spec"], copy.GetAllocator());
  return copy;
}

// The members whose value differs between two "Design-Spec" objects, or that only one has.
std::vector<std::string> changedMembers(const rapidjson::Value& before,
                                        const rapidjson::Value& after) {
  std::vector<std::string> changed;
  for (const auto& member : after.GetObject()) {
    const auto old = before.FindMember(member.name);
    if (old == before.MemberEnd() || old->value != member.value)
      changed.emplace_back(member.name.GetString());
  }
  for (const auto& member : before.GetObject())
    if (!after.HasMember(member.name)) changed.emplace_back(member.name.GetString());
  return changed;
}

// "Name=code" of a table's condition, as the entry that chooses the table.
std::vector<Given> choosing(std::string_view when) {
  const size_t equals = when.find('=');
  if (equals == std::string_view::npos) return {};
  return {{when.substr(0, equals), std::string(when.substr(equals + 1))}};
}

// A probe of one table with `given` in its list, after the entry that chooses the table.
Probe probeOf(const TableInfo& table, std::optional<Given> given) {
  Probe probe;
  probe.templateParams = choosing(table.when);
  if (given)
    (table.list == "ctor_params" ? probe.constructorParams : probe.templateParams)
        .push_back(std::move(*given));
  return probe;
}

// A value text that differs from the starting value, in the row's own kind.
std::string changedValue(Conversion conversion, const StartingValue& start) {
  switch (conversion) {
    case Conversion::Integer:
      return std::to_string(start.integer == std::numeric_limits<int32_t>::max()
                                ? start.integer - 1
                                : start.integer + 1);
    case Conversion::NonZero:
    case Conversion::ExactlyOne:
      return start.flag ? "0" : "1";
    case Conversion::TypeWord:
      return start.text == "x" ? "y" : "x";
    case Conversion::Ignored:
      break;
  }
  return "x";
}

std::vector<std::string> setsOf(const CatalogueEntry& entry, const TableInfo& table, size_t at) {
  const ParamInfo& row = table.params[at];
  const std::optional<rapidjson::Document> before = designSpecOf(entry, probeOf(table, {}));
  const std::optional<rapidjson::Document> after = designSpecOf(
      entry, probeOf(table, Given{row.name, changedValue(row.conversion, table.startOf(at))}));
  if (!before || !after) return {};
  return changedMembers(*before, *after);
}

// The values a code parameter accepts: when one of a few far values is refused, those near 0
// that the block accepts.
std::vector<int32_t> codesOf(const CatalogueEntry& entry, const TableInfo& table,
                             const ParamInfo& row) {
  if (row.conversion != Conversion::Integer) return {};
  const auto accepted = [&](int64_t value) {
    return designSpecOf(entry, probeOf(table, Given{row.name, std::to_string(value)})).has_value();
  };
  constexpr int64_t far[] = {-1, 1000, std::numeric_limits<int32_t>::min(),
                             std::numeric_limits<int32_t>::max()};
  if (std::all_of(std::begin(far), std::end(far), accepted)) return {};
  std::vector<int32_t> codes;
  for (int32_t value = -64; value <= 64; ++value)
    if (accepted(value)) codes.push_back(value);
  return codes;
}

std::string jsonText(const rapidjson::Value& value) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  value.Accept(writer);
  return text.GetString();
}

std::string inDoubleQuotes(std::string_view text) {
  return jsonText(rapidjson::Value(rapidjson::StringRef(text.data(), text.size())));
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

BlockDescription describeBlock(const CatalogueEntry& entry) {
  BlockDescription block;
  block.entry = &entry;
  std::vector<std::string> settable;
  for (const TableInfo& table : entry.recipe->tables) {
    ParameterList list{table.list, table.when, {}};
    block.readsConstructorParams |= table.list == "ctor_params";
    for (size_t at = 0; at < table.params.size(); ++at) {
      const ParamInfo& row = table.params[at];
      ParameterDescription parameter{row.name,
                                     row.conversion,
                                     table.startOf(at),
                                     setsOf(entry, table, at),
                                     {},
                                     codesOf(entry, table, row),
                                     row.meaning};
      for (const std::string& member : parameter.sets)
        if (!contains(settable, member)) settable.push_back(member);
      list.params.push_back(std::move(parameter));
    }
    block.lists.push_back(std::move(list));
  }

  if (const auto spec = designSpecOf(entry, {}))
    for (const auto& member : spec->GetObject())
      if (!contains(settable, member.name.GetString()))
        block.fixed.push_back({member.name.GetString(), jsonText(member.value)});

  // A parameter that sets nothing here may set, in a sibling of the family, what this block fixes.
  const auto isFixed = [&](const std::string& member) {
    return std::any_of(block.fixed.begin(), block.fixed.end(),
                       [&](const FixedMember& fixed) { return fixed.member == member; });
  };
  for (size_t t = 0; t < block.lists.size(); ++t)
    for (size_t r = 0; r < block.lists[t].params.size(); ++r) {
      ParameterDescription& parameter = block.lists[t].params[r];
      if (!parameter.sets.empty() || parameter.conversion == Conversion::Ignored) continue;
      for (const CatalogueEntry& sibling : catalogue()) {
        if (sibling.recipe->tables.data() != entry.recipe->tables.data()) continue;
        const std::vector<std::string> there = setsOf(sibling, sibling.recipe->tables[t], r);
        if (!there.empty() && std::all_of(there.begin(), there.end(), isFixed)) {
          parameter.fixedHere = there;
          break;
        }
      }
    }
  return block;
}

std::vector<ParameterMember> parameterMembers(const BlockDescription& block) {
  std::vector<ParameterMember> members;
  for (const ParameterList& list : block.lists)
    for (const ParameterDescription& parameter : list.params) {
      const std::vector<std::string>& carried =
          parameter.sets.empty() ? parameter.fixedHere : parameter.sets;
      const bool listed = std::any_of(members.begin(), members.end(), [&](const ParameterMember& m) {
        return m.parameter == parameter.name;
      });
      if (!carried.empty() && !listed) members.push_back({parameter.name, carried.front()});
    }
  return members;
}

std::string firKind(const BlockDescription& block) {
  if (block.entry->family != "fir") return {};
  // A factor the block fixes at 1 is no rate change; one it reads or fixes otherwise is.
  const auto fixedValue = [&](std::string_view member) -> std::optional<std::string> {
    for (const FixedMember& fixed : block.fixed)
      if (fixed.member == member) return fixed.value;
    return std::nullopt;
  };
  const auto changes = [&](std::string_view member) { return fixedValue(member) != "1"; };
  const bool interpolates = changes("Interpolation-Factor");
  const bool decimates = changes("Decimation-Factor");
  const std::string_view kind = interpolates && decimates ? "fractional interpolating"
                                : interpolates             ? "interpolating"
                                : decimates                ? "decimating"
                                                           : "single-rate";
  return (fixedValue("HalfBand") == "true" ? "half-band " : "") + std::string(kind);
}

std::string_view kindOf(Conversion conversion) {
  switch (conversion) {
    case Conversion::Integer:
      return "32-bit decimal integer";
    case Conversion::NonZero:
      return "flag, true when its decimal integer is not 0";
    case Conversion::ExactlyOne:
      return "flag, true only for the text \"1\"";
    case Conversion::TypeWord:
      return "element type word";
    case Conversion::Ignored:
      break;
  }
  return "accepted and dropped";
}

std::string fixedText(const BlockDescription& block, const ParameterDescription& parameter) {
  std::string text;
  for (const std::string& member : parameter.fixedHere) {
    if (!text.empty()) text += ", ";
    text += inDoubleQuotes(member);
    for (const FixedMember& fixed : block.fixed)
      if (fixed.member == member) text += " at " + fixed.value;
  }
  return text;
}

std::string startText(const ParameterDescription& parameter) {
  switch (parameter.conversion) {
    case Conversion::Integer:
      return std::to_string(parameter.start.integer);
    case Conversion::NonZero:
    case Conversion::ExactlyOne:
      return parameter.start.flag ? "true" : "false";
    case Conversion::TypeWord:
      return inDoubleQuotes(parameter.start.text);
    case Conversion::Ignored:
      break;
  }
  return "none";
}

namespace {

constexpr size_t kColumn = 26;

// `value` from `column` on, wrapped at spaces to lines of at most kWidth.
void wrapped(std::string& text, size_t column, std::string_view value) {
  constexpr size_t kWidth = 100;
  size_t used = column;
  while (!value.empty()) {
    size_t cut = value.size();
    if (used + cut > kWidth) {
      const size_t space = value.rfind(' ', kWidth > used ? kWidth - used : 0);
      cut = space == std::string_view::npos || space == 0 ? value.find(' ') : space;
      if (cut == std::string_view::npos) cut = value.size();
    }
    text += value.substr(0, cut);
    value.remove_prefix(std::min(cut + 1, value.size()));
    if (!value.empty()) {
      text += '\n';
      text.append(column, ' ');
    }
    used = column;
  }
  text += '\n';
}

// "  label   value", the value in its column (or one space after a longer label).
void field(std::string& text, std::string_view label, std::string_view value) {
  text += "  ";
  text += label;
  text.append(label.size() + 3 < kColumn ? kColumn - 2 - label.size() : 1, ' ');
  wrapped(text, kColumn, value);
}

// A line below a parameter: its label in the value column.
void detail(std::string& text, std::string_view label, std::string_view value) {
  constexpr size_t kLabel = 16;
  text.append(kColumn, ' ');
  text += label;
  text.append(kLabel - label.size(), ' ');
  wrapped(text, kColumn + kLabel, value);
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + inDoubleQuotes(name);
  return text;
}

std::string setsText(const BlockDescription& block, const ParameterDescription& parameter) {
  if (!parameter.sets.empty()) return joined(parameter.sets);
  if (!parameter.fixedHere.empty())
    return "nothing: the value is converted, and this block fixes " + fixedText(block, parameter);
  return "nothing";
}

std::string heading(const ParameterList& list) {
  std::string text = list.list == "ctor_params" ? "Constructor Parameters" : "Template Parameters";
  text += " (" + inDoubleQuotes(list.list);
  const std::vector<Given> chooser = choosing(list.when);
  if (!chooser.empty())
    text += ", when " + inDoubleQuotes(chooser.front().name) + " is " + chooser.front().value;
  return text + "):\n";
}

}  // namespace

std::string describeText(const BlockDescription& block) {
  const CatalogueEntry& entry = *block.entry;
  std::string text(entry.className);
  text += "\n\nBlock Details:\n";
  field(text, "Entry point", entry.entryPoint);
  field(text, "Family", entry.family);
  field(text, "Design-Type", inDoubleQuotes(entry.designType));
  field(text, "Flow mode",
        entry.recipe->flowMode == MORVALEN_FLOW_MODE_MATRIX ? "matrix" : "signal");
  field(text, "\"synth_info\"",
        entry.recipe->synthInfo == SynthInfoShape::ClassNameOnly
            ? "\"class_name\" alone"
            : "\"class_name\" and the \"Coeffs\" entries of \"ctor_params\"");

  text += "\nDescription Members:\n";
  field(text, "\"instance_name\"",
        "string; \"Design-Name\" is \"morvalen_\", its \"::\"-separated pieces each followed by "
        "\"_\", then \"graph\"; --check " + std::string(designNameWarns()));
  field(text, "\"class_name\"", inDoubleQuotes(entry.className));
  field(text, "\"tmpl_params\"", "array of entries, required");
  field(text, "\"ctor_params\"",
        block.readsConstructorParams ? "array of entries, required" : "never read");
  field(text, "entries",
        "objects with string members \"name\" and \"value\"; a name counts up to a NUL, is "
        "compared whole and case-sensitively, and must be one of its list's below; the last "
        "entry of a name counts");
  field(text, "decimal integers",
        "white space, an optional sign, then digits of a 32-bit value; the rest of the text is "
        "ignored; --check " + std::string(decimalWarns()));
  field(text, "element type words",
        "taken as written, except that a leading \"struct \" is dropped, \"short\" reads as "
        "\"int16\" and \"int\" as \"int32\"; --check " + std::string(typeWordWarns()));

  for (const ParameterList& list : block.lists) {
    text += '\n' + heading(list);
    for (const ParameterDescription& parameter : list.params) {
      field(text, parameter.name, kindOf(parameter.conversion));
      detail(text, "starting value", startText(parameter));
      if (!parameter.codes.empty()) {
        std::string codes;
        for (const int32_t code : parameter.codes)
          codes += (codes.empty() ? "" : ", ") + std::to_string(code);
        detail(text, "accepts only", codes + "; any other value refuses the description");
      }
      detail(text, "sets", setsText(block, parameter));
      if (!parameter.meaning.empty()) detail(text, "means", parameter.meaning);
      const std::string_view warns =
          parameterWarns(entry, parameter.name, !parameter.fixedHere.empty());
      if (!warns.empty()) detail(text, "--check", warns);
    }
  }
  if (!block.readsConstructorParams)
    text += "\nConstructor Parameters (\"ctor_params\"): none; the member is never read\n";

  text += "\nFixed by the Block (\"Design-Spec\" members no parameter changes):\n";
  if (block.fixed.empty()) text += "  none\n";
  for (const FixedMember& fixed : block.fixed) field(text, inDoubleQuotes(fixed.member), fixed.value);
  return text;
}

}  // namespace morvalen::synth
