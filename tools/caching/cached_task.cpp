// SPDX-License-Identifier: Apache-2.0
#include "caching/cached_task.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "cache/posix.hpp"
#include "caching/reading.hpp"
#include "caching/staging.hpp"
#include "run/synthesis.hpp"
#include "text/text.hpp"

namespace morvalen::synth {
namespace {

using Clock = std::chrono::steady_clock;

// The worker's standard output and error are one capture file, read by the tool: what the flow
// printed for an instance is what was added to it meanwhile.
void flushStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

// Where the capture ends now; none when standard output is not a file.
std::optional<uint64_t> outputEnd() {
  struct stat status {};
  if (::fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(status.st_size);
}

bool readOutput(uint64_t from, uint64_t to, std::string& bytes) {
  bytes.resize(static_cast<size_t>(to - from));
  for (size_t have = 0; have < bytes.size();) {
    const ssize_t got = ::pread(STDOUT_FILENO, bytes.data() + have, bytes.size() - have,
                                static_cast<off_t>(from + have));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  return true;
}

std::string whatOf(const std::runtime_error& error) { return printable(error.what()); }

}  // namespace

struct CachedSynthesisTask::Call {
  Call(const Plan& p, const PlannedInstance& instance) : plan(p), planned(instance) {}
  const Plan& plan;
  const PlannedInstance& planned;
  Clock::time_point start = Clock::now();
  InstanceReading reading;
  std::string warning;  // about the cache, for the instance's result
};

CachedSynthesisTask::CachedSynthesisTask(const InstanceTask& synthesis, CacheSettings settings)
    : synthesis_(synthesis),
      settings_(std::move(settings)),
      cache_(settings_.folder, settings_.maxSize) {
  // Each library hashed once for the run, by the tool, before any worker starts.
  const cache::Digest plugin = cache::hashFile(settings_.pluginPath);
  std::optional<cache::Digest> flow;
  if (settings_.flowPath) flow = cache::hashFile(*settings_.flowPath);
  runKey_ = runKey(plugin, flow ? &*flow : nullptr, settings_.salt);
}

void CachedSynthesisTask::stageIn(const std::string& area) {
  area_ = area;
  std::error_code error;
  work_ = std::filesystem::current_path(error).string();
  if (error) throw std::runtime_error("cannot tell the current folder: " + error.message());
}

InstanceResult CachedSynthesisTask::run(const Plan& plan, const PlannedInstance& planned) const {
  Call call(plan, planned);
  if (!readInstance(plan, planned, runKey_, call.reading) ||
      (settings_.strict && !call.reading.warnings.empty()))
    return synthesis_.run(plan, planned);  // refused, without a flow call: nothing to keep
  if (callFolder_.empty()) {
    if (const std::string why = emptyCallFolder(area_, callFolder_); !why.empty()) {
      InstanceResult result = synthesis_.run(plan, planned);  // as without the cache
      result.cacheWarning = notStored(call, "cannot make the folder " + printable(callFolder_) +
                                                " for the flow's calls: " + why);
      callFolder_.clear();
      return result;
    }
  }
  // Whatever is to go in place is written in the call folder first, then moved there.
  if (const std::optional<cache::Entry> entry = cache_.find(call.reading.key);
      entry && entry->synthInfo == call.reading.synthInfo) {
    try {
      // Every file restored is moved out again: the folders it leaves are empty.
      cache::restore(*entry, callFolder_);
      placeFiles(entry->files, callFolder_, work_);
      return served(call, *entry);
    } catch (const std::runtime_error& error) {
      emptyFolder(callFolder_);
      call.warning = whatOf(error) + "; the flow is run instead";
    }
  }
  return staged(call);
}

InstanceResult CachedSynthesisTask::served(Call& call, const cache::Entry& entry) const {
  const ScannedFile& file = call.plan.fileOf(call.planned);
  const InstanceText& instance = call.plan.textOf(call.planned);
  InstanceResult result;
  result.label = instanceLabel(file, instance);
  result.outcome = Outcome::Synthesised;
  result.designName = call.reading.designName;
  const std::string designFile = designFileOf(file, instance);
  if (std::any_of(entry.files.begin(), entry.files.end(),
                  [&](const cache::File& kept) { return kept.path == designFile; }))
    result.designFiles.push_back(designFile);
  result.written = synthesisedPiece(call.reading, settings_.style);
  result.warnings = std::move(call.reading.warnings);
  result.fromCache = true;
  // Printed again where the flow printed it: the tool keeps it in the instance's log.
  flushStreams();
  [[maybe_unused]] const bool replayed = writeAll(STDOUT_FILENO, entry.flowOutput);
  result.elapsed = Clock::now() - call.start;
  return result;
}

InstanceResult CachedSynthesisTask::staged(Call& call) const {
  emptyFolder(callFolder_);  // what the hits before left: empty folders
  flushStreams();
  const std::optional<uint64_t> from = outputEnd();
  InstanceResult result;
  {
    const InFolder inCallFolder(callFolder_, work_);
    result = synthesis_.run(call.plan, call.planned);
  }
  flushStreams();
  const std::optional<uint64_t> to = outputEnd();
  result.cacheWarning = call.warning;
  if (result.outcome != Outcome::Synthesised) {
    emptyFolder(callFolder_);  // a failed call leaves nothing
    return result;
  }
  cache::Entry entry;
  try {
    entry.files = filesBelow(callFolder_);
    placeFiles(entry.files, callFolder_, work_);
    emptyFolder(callFolder_);
  } catch (const std::runtime_error& error) {
    emptyFolder(callFolder_);
    result.outcome = Outcome::Failed;
    result.cause = Cause::Flow;
    result.reason = "the flow's files cannot be moved into place: " + whatOf(error);
    result.designName.clear();
    result.designFiles.clear();
    result.written = failedPiece(call.reading, settings_.style);
    return result;
  }
  std::string problem = storeProblem(call, result);
  if (problem.empty() && !(from && to && *to >= *from && readOutput(*from, *to, entry.flowOutput)))
    problem = "what the flow printed cannot be read back";
  if (!problem.empty()) {
    result.cacheWarning = notStored(call, problem);
    return result;
  }
  entry.synthInfo = call.reading.synthInfo;
  if (const std::optional<std::string> warning = cache_.store(call.reading.key, entry))
    result.cacheWarning = *warning;
  return result;
}

// Why the result of the flow may not be kept under the instance's key, or "".
std::string CachedSynthesisTask::storeProblem(const Call& call, const InstanceResult& result) const {
  if (!flowProblem_) {
    const std::optional<std::string> loaded = settings_.loadedFlow ? settings_.loadedFlow()
                                                                   : settings_.flowPath;
    flowProblem_ = loaded == settings_.flowPath
                       ? std::string()
                       : "the worker loaded the flow " + printable(loaded.value_or("(none)")) +
                             ", not " + printable(settings_.flowPath.value_or("(none)")) +
                             " whose bytes the keys hold";
  }
  if (!flowProblem_->empty()) return *flowProblem_;
  if (result.designName != call.reading.designName ||
      result.written != synthesisedPiece(call.reading, settings_.style))
    return "the plug-in wrote back another \"synth_info\" than this morvalen-synth's tables "
           "make of the description";
  return {};
}

std::string CachedSynthesisTask::notStored(const Call& call, const std::string& why) const {
  std::string text = "cannot store ";
  ((text += cache::toHex(call.reading.key)) += " in the cache ") += printable(cache_.folder());
  return (text += ": ") += why;
}

}  // namespace morvalen::synth
