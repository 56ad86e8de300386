// SPDX-License-Identifier: Apache-2.0
#include "cached/reading.hpp"

#include <rapidjson/writer.h>

#include "common/catalogue.hpp"
#include "common/synth_info.hpp"
#include "explain/explain.hpp"
#include "text/json_memory.hpp"

namespace morvalen::synth {
namespace {

// `value` as compact JSON; false when it holds what JSON cannot write (a NaN).
bool compact(const rapidjson::Value& value, std::string& text) {
  JsonBuffer buffer;
  rapidjson::Writer<JsonBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator> writer(
      buffer);
  // `text` is assigned only once the whole value is written, so a failure midway leaves it as it
  // was.
  if (!value.Accept(writer)) return false;
  text.assign(buffer.GetString(), buffer.GetSize());
  return true;
}

}  // namespace

store::KeyBuilder runKey(const store::Digest& plugin, const store::Digest* flow,
                         std::string_view salt) {
  store::KeyBuilder key;
  key.add("plug-in", plugin);
  // Without a flow library the field is still added, so the key gets the same labels in the same
  // order either way.
  if (flow != nullptr)
    key.add("flow", *flow);
  else
    key.add("flow", std::string_view());
  key.add("salt", salt);
  return key;
}

// A false return can leave `reading` partly filled, and `key` is set last, so the caller may use
// it only after true.
bool readInstance(const Plan& plan, const PlannedInstance& planned, const store::KeyBuilder& run,
                  InstanceReading& reading) {
  const ScannedFile& file = plan.fileOf(planned);
  const InstanceText& instance = plan.textOf(planned);
  const std::string_view className = file.classNameOf(instance);
  const CatalogueEntry* block = findBlock(className);
  if (block == nullptr) return false;
  rapidjson::Document& description = reading.description;
  parseInstance(sourceOf(file, instance), reading.buffer, description, &reading.numbers);
  if (!description.IsObject()) return false;
  reading.membersRead = description.MemberCount();

  rapidjson::Document design;
  const Verdict verdict = verdictWithoutReason(description, *block, design);
  if (verdict.kind != Verdict::Kind::Readable) return false;
  reading.warnings = warningsOf(description, *block, verdict, design);
  reading.designName = verdict.designName;
  if (!compact(design, reading.designDocument)) return false;

  // Comes after the verdict and the warnings, which are to see the description as it was read.
  // Exactly one member must be added: with 5 read, the count has to be 6, and the last one's value
  // becomes `synthInfo`. A replaced member, or none added, makes the call answer false.
  appendSynthInfo(description, verdict.designName, block->recipe->synthInfo);
  if (description.MemberCount() != reading.membersRead + 1 ||
      !compact((description.MemberEnd() - 1)->value, reading.synthInfo))
    return false;

  // What decides what the flow is asked, and what the entry point writes back.
  store::KeyBuilder key = run;
  // `key` is a copy, so one instance's fields do not reach the builder shared by the run.
  key.add("class", className);
  key.add("design document", reading.designDocument);
  key.add("synth_info", reading.synthInfo);
  reading.key = key.digest();
  return true;
}

std::string synthesisedPiece(const InstanceReading& reading, OutputStyle style) {
  std::string piece;
  outputFormat(style).appendPiece(reading.description, reading.membersRead, reading.numbers, true,
                                  piece);
  return piece;
}

std::string failedPiece(InstanceReading& reading, OutputStyle style) {
  // The count guards a second call: without it, another erase would take a member of the input.
  if (reading.description.MemberCount() > reading.membersRead)
    reading.description.EraseMember(reading.description.MemberEnd() - 1);
  std::string piece;
  outputFormat(style).appendPiece(reading.description, reading.membersRead, reading.numbers,
                                  false, piece);
  return piece;
}

}  // namespace morvalen::synth
