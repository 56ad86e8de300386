// SPDX-License-Identifier: Apache-2.0
#include "explain/reading.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/reader.h>
#include <rapidjson/writer.h>

#include "explain/describe.hpp"
#include "explain/warnings.hpp"
#include "text/json_memory.hpp"

namespace morvalen::synth {
namespace {

using Writer =
    rapidjson::Writer<JsonBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator>;

// The length goes along with the pointer, so a view need not end in a NUL, and a NUL inside it is
// written as an escape instead of ending the string.
void text(Writer& writer, std::string_view value) {
  writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

void member(Writer& writer, std::string_view name, std::string_view value) {
  text(writer, name);
  text(writer, value);
}

// The values must be finite, as the writer with its default flags refuses NaN and infinity. Whole
// numbers keep a fraction: 12 is written as 12.0.
void numbers(Writer& writer, std::string_view name, const std::vector<double>& values) {
  text(writer, name);
  writer.StartArray();
  for (const double value : values) writer.Double(value);
  writer.EndArray();
}

}  // namespace

std::string readingJson(const rapidjson::Value& description, const CatalogueEntry& block,
                        Verdict* verdictTo) {
  rapidjson::Document design;
  std::vector<ReadEntry> read;
  const Verdict verdict = explain(description, block, design, &read);
  // FindMember and the coefficient reading below need an object, so the document's type is tested
  // as well as the verdict.
  const bool readable = verdict.kind == Verdict::Kind::Readable && design.IsObject();
  JsonBuffer buffer;
  Writer writer(buffer);
  writer.StartObject();
  if (readable) {
    const auto spec = design.FindMember("Design-Spec");
    if (spec != design.MemberEnd()) {
      text(writer, "design_spec");
      // Accept replays the value into the same writer, which nests it under the name just written.
      spec->value.Accept(writer);
    }
  }
  text(writer, "read");
  writer.StartArray();
  // Written for a refused description too: the entries taken before the refusal show how far the
  // reader came.
  for (const ReadEntry& entry : read) {
    writer.StartObject();
    member(writer, "list", entry.list);
    text(writer, "position");
    writer.Uint64(entry.position);
    member(writer, "name", entry.row);
    member(writer, "text", entry.text);
    writer.EndObject();
  }
  writer.EndArray();
  if (readable)
    if (const std::optional<CoefficientsRead> coefficients =
            coefficientsRead(description, block, design)) {
      // The two members are independent: numbers that read well but whose count fits no listing
      // give "coefficients" without "taps".
      if (coefficients->reading.values)
        numbers(writer, "coefficients", *coefficients->reading.values);
      if (coefficients->taps) numbers(writer, "taps", *coefficients->taps);
    }
  writer.EndObject();
  // The copy's `refusal` still views `description`, so the caller must keep that alive while using
  // it.
  if (verdictTo != nullptr) *verdictTo = verdict;
  return {buffer.GetString(), buffer.GetSize()};
}

std::string blockFactsJson(const CatalogueEntry& entry) {
  const BlockDescription block = describeBlock(entry);
  JsonBuffer buffer;
  Writer writer(buffer);
  writer.StartObject();
  member(writer, "family", entry.family);
  if (const std::string kind = firKind(block); !kind.empty()) member(writer, "kind", kind);
  text(writer, "members");
  writer.StartObject();
  for (const ParameterMember& carried : parameterMembers(block))
    member(writer, carried.parameter, carried.member);
  writer.EndObject();
  text(writer, "fixed");
  writer.StartObject();
  // Each fixed value is held as JSON text. Parsing it with the writer as the handler puts it in
  // place as a nested value, without a document between; the text must be one whole JSON value, to
  // pair with the name before it.
  for (const FixedMember& fixed : block.fixed) {
    text(writer, fixed.member);
    rapidjson::Reader reader;
    rapidjson::StringStream stream(fixed.value.c_str());
    reader.Parse(stream, writer);
  }
  writer.EndObject();
  text(writer, "parameters");
  writer.StartArray();
  // Pairs already written, as views into `block`. The key is list and name together, so a
  // parameter found in two alternative lists of the same list name appears once, as first met,
  // while one name in both "tmpl_params" and "ctor_params" appears twice.
  std::vector<std::pair<std::string_view, std::string_view>> shown;
  for (const ParameterList& list : block.lists)
    for (const ParameterDescription& parameter : list.params) {
      if (std::find(shown.begin(), shown.end(), std::pair{list.list, parameter.name}) !=
          shown.end())
        continue;
      shown.emplace_back(list.list, parameter.name);
      writer.StartObject();
      member(writer, "name", parameter.name);
      member(writer, "list", list.list);
      member(writer, "kind", kindOf(parameter.conversion));
      member(writer, "start", startText(parameter));
      writer.EndObject();
    }
  writer.EndArray();
  writer.EndObject();
  return {buffer.GetString(), buffer.GetSize()};
}

}  // namespace morvalen::synth
