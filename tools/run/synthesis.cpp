// SPDX-License-Identifier: Apache-2.0
#include "run/synthesis.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include <rapidjson/document.h>

#include "common/catalogue.hpp"
#include "common/description.hpp"
#include "common/design_document.hpp"
#include "explain/explain.hpp"
#include "explain/warnings.hpp"
#include "run/check.hpp"
#include "text/json_memory.hpp"
#include "text/text.hpp"

namespace morvalen::synth {
namespace {

// The design named by the last "synth_info" the entry point appended.
std::string synthesisedDesign(const rapidjson::Value& description, rapidjson::SizeType first) {
  std::string design;
  for (auto member = description.MemberBegin() + first; member != description.MemberEnd(); ++member)
    if (textOf(member->name) == "synth_info" && member->value.IsObject()) {
      const auto name = member->value.FindMember("class_name");
      if (name != member->value.MemberEnd() && name->value.IsString()) design = textOf(name->value);
    }
  return design;
}

// Why the entry point did not synthesise `description`, and of what kind: the reader's reason,
// told by the tables compiled into the tool, or, when the description reads correctly, the
// flow's (with the stand-in's own reason when the flow `tells` one).
std::pair<Cause, std::string> failureReason(const rapidjson::Value& description,
                                            std::string_view className, int answer,
                                            bool conversionError, bool tells,
                                            const char* flowReason) {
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
    return {Cause::Description, verdict->text + answered};
  if (conversionError)
    return {Cause::Description, "a parameter value is not a 32-bit decimal integer"};
  if (readsCorrectly && !tells) return {Cause::Flow, "the flow failed" + answered};
  if (readsCorrectly && flowReason != nullptr && *flowReason != '\0')
    return {Cause::Flow, "the flow failed" + answered + ": " + printable(flowReason)};
  // The plug-in and the tables of this tool disagree: another version of the plug-in.
  return {
      Cause::PluginDisagrees,
      "the plug-in refused the description" + answered +
          (block == nullptr ? "" : ", which reads correctly by the tables of this morvalen-synth")};
}

// A file as seen before and after the flow ran: whether the flow wrote it.
struct FileStamp {
  struct stat status {};
  bool exists = false;

  explicit FileStamp(const std::string& path) { exists = ::stat(path.c_str(), &status) == 0; }
  bool replacedOrChanged(const FileStamp& before) const {
    if (!exists) return false;
    if (!before.exists) return true;
    return status.st_ino != before.status.st_ino || status.st_dev != before.status.st_dev ||
           status.st_mtim.tv_sec != before.status.st_mtim.tv_sec ||
           status.st_mtim.tv_nsec != before.status.st_mtim.tv_nsec ||
           status.st_size != before.status.st_size;
  }
};

// RapidJSON's pool keeps a header in front of its first block.
constexpr size_t kPoolHeader = 64;
// Later blocks (the write-back's members): small, the large copies get blocks of their own.
constexpr size_t kLaterBlock = 1024;

}  // namespace

std::string designFileOf(const ScannedFile& file, const InstanceText& instance) {
  std::string path(kDesignFolder);
  return ((path += '/') += designNameFrom(file.nameOf(instance))) += ".json";
}

InstanceResult SynthesisTask::run(const Plan& plan, const PlannedInstance& planned) const {
  const auto start = std::chrono::steady_clock::now();
  const ScannedFile& file = plan.fileOf(planned);
  const InstanceText& instance = plan.textOf(planned);
  InstanceResult result;
  result.label = instanceLabel(file, instance);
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
  NumberTexts numbers;
  parseInstanceInPlace(copy.get(), sourceOf(file, instance), description,
                       outputFormat(style_).spliced ? nullptr : &numbers);
  if (!description.IsObject()) throw std::logic_error("an instance read once did not parse again");
  const rapidjson::SizeType membersBefore = description.MemberCount();

  // What the tables compiled in make of it before the entry point may extend it: its warnings.
  if (const CatalogueEntry* block = findBlock(file.classNameOf(instance))) {
    rapidjson::Document design;
    const Verdict verdict = verdictWithoutReason(description, *block, design);
    result.warnings = warningsOf(description, *block, verdict, design);
    if (strict_ && !result.warnings.empty()) {
      result.cause = Cause::Description;
      rapidjson::Document again;
      result.reason = verdict.kind == Verdict::Kind::Readable
                          ? strictReason(result.warnings) + "; the entry point was not called"
                          : explain(description, *block, again).text +
                                " (--strict: the entry point was not called)";
    }
  }

  // The design file the flow writes, if it writes one, seen before and after the call.
  const std::string designFile = designFileOf(file, instance);
  // Where the call starts: a flow that changes its folder leaves it where it was.
  std::error_code noFolder;
  const std::string stampedFile = std::filesystem::absolute(designFile, noFolder).string();
  const FileStamp before(stampedFile);
  if (flowFailure_ != nullptr) flowFailure_();  // forget an older reason
  int answer = 1;
  bool conversionError = false;
  if (result.reason.empty()) {  // not stopped by --strict
    try {
      answer = planned.entryPoint(description);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::invalid_argument&) {
      conversionError = true;
    } catch (const std::out_of_range&) {
      conversionError = true;
    } catch (const std::exception& error) {
      result.cause = Cause::EntryPoint;
      result.reason = printable(error.what());
    } catch (...) {
      result.cause = Cause::EntryPoint;
      result.reason = "the entry point raised an unknown exception";
    }
  }
  if (result.reason.empty() && (answer != 0 || conversionError)) {
    const char* flowReason = flowFailure_ != nullptr ? flowFailure_() : nullptr;
    std::tie(result.cause, result.reason) =
        failureReason(description, file.classNameOf(instance), answer, conversionError,
                      flowFailure_ != nullptr, flowReason);
  }
  if (result.reason.empty()) {
    result.outcome = Outcome::Synthesised;
    result.designName = synthesisedDesign(description, membersBefore);
    if (FileStamp(stampedFile).replacedOrChanged(before)) result.designFiles.push_back(designFile);
  }

  const OutputFormat& format = outputFormat(style_);
  const bool synthesised = result.outcome == Outcome::Synthesised;
  // What the entry point appended is in the pool, not in the copy: the copy can go first.
  if (format.spliced) copy.reset();
  format.appendPiece(description, membersBefore, numbers, synthesised, result.written);
  result.elapsed = std::chrono::steady_clock::now() - start;
  return result;
}

}  // namespace morvalen::synth
