// SPDX-License-Identifier: Apache-2.0
#include "check.hpp"

#include <stdexcept>

#include <rapidjson/document.h>

#include "explain.hpp"

namespace morvalen::synth {

// Parses the instance's text again and turns the verdict of explain() into a report: a readable
// one carries the verdict's text as it is, the other two kinds become Unreadable with their text
// behind a prefix naming the kind.
InstanceReport check(const ScannedFile& file, const InstanceText& instance,
                     const CatalogueEntry& block) {
  const std::string_view text = file.textOf(instance);
  rapidjson::Document description;
  description.Parse<kReparseFlags>(text.data(), text.size());
  if (description.HasParseError() || !description.IsObject())
    throw std::logic_error("an instance read once did not parse again");
  rapidjson::Document design;
  const Verdict verdict = explain(description, block, design);
  switch (verdict.kind) {
    case Verdict::Kind::Readable:
      return {instanceLabel(file, instance), Outcome::Readable, verdict.text};
    case Verdict::Kind::Refused:
      return {instanceLabel(file, instance), Outcome::Unreadable, "refused: " + verdict.text};
    // Left to the return below, so that the function returns on every path out of the switch.
    case Verdict::Kind::ConversionError:
      break;
  }
  return {instanceLabel(file, instance), Outcome::Unreadable, "conversion error: " + verdict.text};
}

}  // namespace morvalen::synth
