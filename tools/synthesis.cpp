// SPDX-License-Identifier: Apache-2.0
#include "synthesis.hpp"

#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/writer.h>

#include "common/catalogue.hpp"
#include "explain.hpp"
#include "signals.hpp"
#include "text.hpp"

namespace morvalen::synth {
namespace {

// A writer's output stream over the tool's string.
struct StringSink {
  using Ch = char;
  std::string& text;
  void Put(char c) { text.push_back(c); }
  void Flush() {}
};

std::string_view textOf(const rapidjson::Value& value) {
  return {value.GetString(), value.GetStringLength()};
}

// The design named by the last "synth_info" the entry point appended.
std::string synthesisedDesign(const rapidjson::Value& description) {
  std::string design;
  for (const auto& member : description.GetObject())
    if (textOf(member.name) == "synth_info" && member.value.IsObject()) {
      const auto name = member.value.FindMember("class_name");
      if (name != member.value.MemberEnd() && name->value.IsString())
        design = textOf(name->value);
    }
  return design;
}

// Appends "NAME":VALUE for each member from `first` on, compact, each after a comma unless it
// is the object's first.
void renderAppended(const rapidjson::Value& description, rapidjson::SizeType first,
                    std::string& rendered) {
  StringSink sink{rendered};
  for (auto member = description.MemberBegin() + first; member != description.MemberEnd();
       ++member) {
    if (member != description.MemberBegin()) sink.Put(',');
    rapidjson::Writer<StringSink> writer(sink);
    writer.String(member->name.GetString(), member->name.GetStringLength());
    sink.Put(':');
    rapidjson::Writer<StringSink> valueWriter(sink);
    member->value.Accept(valueWriter);
  }
}

void renderWhole(const rapidjson::Value& description, OutputStyle style, std::string& rendered) {
  StringSink sink{rendered};
  if (style == OutputStyle::Pretty) {
    rapidjson::PrettyWriter<StringSink> writer(sink);
    writer.SetIndent(' ', 2);
    description.Accept(writer);
  } else {
    rapidjson::Writer<StringSink> writer(sink);
    description.Accept(writer);
  }
}

// Why the entry point did not synthesise `description`: the reader's reason, told by the tables
// compiled into the tool, or, when the description reads correctly, the flow's (with the
// stand-in's own reason when the flow `tells` one).
std::string failureReason(const rapidjson::Value& description, std::string_view className,
                          int answer, bool conversionError, bool tells, const char* flowReason) {
  const std::string answered =
      conversionError || answer == 1 ? "" : " (answer " + std::to_string(answer) + ")";
  const CatalogueEntry* block = findBlock(className);
  std::optional<Verdict> verdict;
  if (block != nullptr) {
    rapidjson::Document design;
    verdict = explain(description, *block, design);
  }
  const bool readsCorrectly = verdict && verdict->kind == Verdict::Kind::Readable;
  if (verdict && conversionError == (verdict->kind == Verdict::Kind::ConversionError) &&
      !readsCorrectly)
    return verdict->text + answered;
  if (conversionError) return "a parameter value is not a 32-bit decimal integer";
  if (readsCorrectly && !tells) return "the flow failed" + answered;
  if (readsCorrectly && flowReason != nullptr && *flowReason != '\0')
    return "the flow failed" + answered + ": " + printable(flowReason);
  // The plug-in and the tables of this tool disagree: another version of the plug-in.
  return "the plug-in refused the description" + answered +
         (block == nullptr ? "" : ", which reads correctly by the tables of this morvalen-synth");
}

// RapidJSON's pool keeps a header in front of its first block.
constexpr size_t kPoolHeader = 64;
// Later blocks (the write-back's members): small, the large copies get blocks of their own.
constexpr size_t kLaterBlock = 1024;

}  // namespace

void RenderedPieces::add(std::string& piece) {
  // Blocks are strings on the heap: moving them as blocks_ grows leaves their bytes in place.
  if (piece.size() >= kBlockSize / 4) {
    blocks_.push_back(std::move(piece));
    pieces_.emplace_back(blocks_.back());
    piece = std::string();
    return;
  }
  if (open_ == blocks_.size() || blocks_[open_].capacity() - blocks_[open_].size() < piece.size()) {
    open_ = blocks_.size();
    blocks_.emplace_back().reserve(kBlockSize);
  }
  std::string& block = blocks_[open_];
  const size_t at = block.size();
  block.append(piece);
  pieces_.emplace_back(block.data() + at, piece.size());
  piece.clear();
}

InstanceReport synthesise(const ScannedFile& file, const InstanceText& instance,
                          MorvalenEntryPoint entryPoint, const SynthesisSettings& settings,
                          std::string& rendered) {
  InstanceReport report{instanceLabel(file, instance), Outcome::Failed, {}};
  const std::string_view text = file.textOf(instance);
  // Parsed in place, so that the strings stay in this copy instead of being copied again; the
  // pool's first block holds exactly the members and elements, counted while reading.
  auto copy = std::make_unique_for_overwrite<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.data(), text.size());
  copy[text.size()] = '\0';
  const size_t poolSize = instance.poolBytes + kPoolHeader;
  auto poolBlock = std::make_unique_for_overwrite<std::max_align_t[]>(
      (poolSize + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
  rapidjson::MemoryPoolAllocator<> pool(poolBlock.get(), poolSize, kLaterBlock);
  rapidjson::Document description(&pool, instance.stackBytes + sizeof(rapidjson::Value));
  description.ParseInsitu<kReparseFlags>(copy.get());
  if (description.HasParseError() || !description.IsObject())
    throw std::logic_error("an instance read once did not parse again");
  const rapidjson::SizeType membersBefore = description.MemberCount();

  if (settings.flowFailure != nullptr) settings.flowFailure();  // forget an older reason
  int answer = 1;
  bool conversionError = false;
  try {
    const EntryPointCall call;
    answer = entryPoint(description);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::invalid_argument&) {
    conversionError = true;
  } catch (const std::out_of_range&) {
    conversionError = true;
  } catch (const std::exception& error) {
    report.reason = printable(error.what());
  } catch (...) {
    report.reason = "the entry point raised an unknown exception";
  }
  if (report.reason.empty() && (answer != 0 || conversionError)) {
    const char* flowReason = settings.flowFailure != nullptr ? settings.flowFailure() : nullptr;
    report.reason = failureReason(description, file.classNameOf(instance), answer,
                                  conversionError, settings.flowFailure != nullptr, flowReason);
  }
  if (report.reason.empty()) {
    report.outcome = Outcome::Synthesised;
    const std::string design = synthesisedDesign(description);
    report.reason = printable(design);
    // The stand-in flow has written <OutputDir>/<Design-Name>.json below the directory it runs
    // in when it answered 0; where another flow writes is not known.
    if (settings.flowFailure != nullptr && !design.empty())
      report.reason += ", design file " + printable((std::filesystem::path(settings.directory) /
                                                     "morvalen" / (design + ".json"))
                                                        .string());
  }

  if (settings.style != OutputStyle::AsWritten) {
    renderWhole(description, settings.style, rendered);
  } else if (report.outcome == Outcome::Synthesised) {
    // What the entry point appended is in the pool, not in the copy: the copy can go first.
    copy.reset();
    renderAppended(description, membersBefore, rendered);
  }
  return report;
}

}  // namespace morvalen::synth
