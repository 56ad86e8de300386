// SPDX-License-Identifier: Apache-2.0
// The words of a block's description: the kinds, starting values and fixed members as --describe,
// the schemas and the page name them, and the --describe text itself.
#include "explain/describe.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <morvalen/flow.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "explain/warnings.hpp"

namespace morvalen::synth {
namespace {

// `text` as a JSON string.
std::string inDoubleQuotes(std::string_view text) {
  rapidjson::StringBuffer quoted;
  rapidjson::Writer<rapidjson::StringBuffer> writer(quoted);
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  return quoted.GetString();
}

}  // namespace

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
  // "Name=code": the template parameter that chooses the table.
  if (const size_t equals = list.when.find('='); equals != std::string_view::npos)
    text += ", when " + inDoubleQuotes(list.when.substr(0, equals)) + " is " +
            std::string(list.when.substr(equals + 1));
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
        "\"_\", then \"graph\"; --check " +
            std::string(designNameWarns()));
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
        "ignored; --check " +
            std::string(decimalWarns()));
  field(text, "element type words",
        "taken as written, except that a leading \"struct \" is dropped, \"short\" reads as "
        "\"int16\" and \"int\" as \"int32\"; --check " +
            std::string(typeWordWarns()));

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
  for (const FixedMember& fixed : block.fixed)
    field(text, inDoubleQuotes(fixed.member), fixed.value);
  return text;
}

}  // namespace morvalen::synth
