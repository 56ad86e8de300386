// SPDX-License-Identifier: Apache-2.0
#include "cached/cached_task.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "cached/reading.hpp"
#include "cached/staging.hpp"
#include "cached/watch.hpp"
#include "common/description.hpp"
#include "run/synthesis.hpp"
#include "store/posix.hpp"
#include "text/text.hpp"
#include "workers/worker_output.hpp"

namespace morvalen::synth {
namespace {

using Clock = std::chrono::steady_clock;

// Of a flow's output beyond twice this, an entry keeps the first and the last so many bytes.
constexpr uint64_t kKeptOutput = uint64_t{1} << 20;

// The tool's own files in the folder the flow runs in, which no call writes.
constexpr std::string_view kLogFolder = "morvalen-logs";

// What the flow printed, from `from` to `to` in the capture: whole when it is at most twice
// kKeptOutput, else its first and last kKeptOutput bytes with a line between them saying how
// many were left out; never all of it in memory.
bool readOutput(uint64_t from, uint64_t to, store::Entry& entry) {
  if (to - from <= 2 * kKeptOutput) return worker_output::read(from, to, entry.flowOutput);
  entry.outputLeftOut = to - from - 2 * kKeptOutput;
  if (!worker_output::read(from, from + kKeptOutput, entry.flowOutput)) return false;
  entry.flowOutput += "\n[morvalen-synth: " + std::to_string(entry.outputLeftOut) +
                      " bytes of the flow's output left out here: the cache keeps its first and "
                      "last MiB]\n";
  return worker_output::read(to - kKeptOutput, to, entry.flowOutput);
}

std::string keptPart(std::uint64_t leftOut) {
  return "the first and last MiB of the flow's " + std::to_string(leftOut + 2 * kKeptOutput) +
         " bytes of output";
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
  if (!settings_.pluginDigest) settings_.pluginDigest = store::hashFile(settings_.pluginPath);
  if (settings_.flowPath && !settings_.flowDigest)
    settings_.flowDigest = store::hashFile(*settings_.flowPath);
  runKey_ = runKey(*settings_.pluginDigest, settings_.flowDigest ? &*settings_.flowDigest : nullptr,
                   settings_.salt);
}

std::optional<std::string> CachedSynthesisTask::keyText(const Plan& plan,
                                                        const PlannedInstance& planned) const {
  InstanceReading reading;
  if (!readInstance(plan, planned, runKey_, reading)) return std::nullopt;
  return store::toHex(reading.key);
}

std::vector<std::string> designNamesOf(const Plan& plan) {
  std::vector<std::string> names;
  for (const PlannedInstance& planned : plan.instances) {
    const InstanceText& text = plan.textOf(planned);
    if (text.hasName) names.push_back(designNameFrom(plan.fileOf(planned).nameOf(text)));
  }
  return names;
}

std::vector<std::pair<dev_t, ino_t>> standardStreamFiles() {
  std::vector<std::pair<dev_t, ino_t>> files;
  struct stat status {};
  for (const int stream : {STDOUT_FILENO, STDERR_FILENO})
    if (::fstat(stream, &status) == 0 && S_ISREG(status.st_mode))
      files.emplace_back(status.st_dev, status.st_ino);
  return files;
}

void CachedSynthesisTask::stageIn(const std::string& area, const std::vector<std::string>& designs,
                                  const std::vector<std::pair<dev_t, ino_t>>& toolStreams) {
  area_ = area;
  std::error_code error;
  work_ = std::filesystem::current_path(error).string();
  if (error) throw std::runtime_error("cannot tell the current folder: " + error.message());
  // Every design name is the plug-in's prefix, the instance name's pieces, its suffix.
  const std::string form = designNameFrom("x");
  const size_t x = form.find('x');
  designs_ = DesignNames(designs, form.substr(0, x), form.substr(x + 1));
  exclusions_.topNames = {std::string(kLogFolder)};
  exclusions_.topPrefixes = {std::string(kStagingPrefix)};
  struct stat status {};
  if (::stat(cache_.root().c_str(), &status) == 0)
    exclusions_.folders.emplace_back(status.st_dev, status.st_ino);
  // The tool's own standard output and error, when they are files in the folder.
  exclusions_.files.insert(exclusions_.files.end(), toolStreams.begin(), toolStreams.end());
  exclusions_.otherRuns = true;
}

InstanceResult CachedSynthesisTask::run(const Plan& plan, const PlannedInstance& planned) const {
  Call call(plan, planned);
  if (!readInstance(plan, planned, runKey_, call.reading) ||
      (settings_.strict && !call.reading.warnings.empty()))
    return synthesis_.run(plan, planned);  // refused, without a flow call: nothing to keep
  if (const std::optional<store::Entry> entry = cache_.find(call.reading.key);
      entry && entry->synthInfo == call.reading.synthInfo) {
    // Its files are restored in the worker's call folder, then moved into place.
    std::string why;
    if (callFolder_.empty()) why = emptyCallFolder(area_, callFolder_);
    if (!why.empty()) {
      callFolder_.clear();
      call.warning = "cannot make the folder for the files of a hit: " + printable(why) +
                     "; the flow is run instead";
    } else {
      try {
        // Every file restored is moved out again, and a failed hit empties the folder: the
        // folders a hit leaves are empty, and the next one restores among them as they are.
        store::restore(*entry, callFolder_);
        placeFiles(entry->files, callFolder_, work_);
        return served(call, *entry);
      } catch (const std::runtime_error& error) {
        emptyFolder(callFolder_);
        call.warning = whatOf(error) + "; the flow is run instead";
      }
    }
  }
  return called(call);
}

InstanceResult CachedSynthesisTask::served(Call& call, const store::Entry& entry) const {
  const ScannedFile& file = call.plan.fileOf(call.planned);
  const InstanceText& instance = call.plan.textOf(call.planned);
  InstanceResult result;
  result.label = instanceLabel(file, instance);
  result.outcome = Outcome::Synthesised;
  result.designName = call.reading.designName;
  const std::string designFile = designFileOf(file, instance);
  if (std::any_of(entry.files.begin(), entry.files.end(),
                  [&](const store::File& kept) { return kept.path == designFile; }))
    result.designFiles.push_back(designFile);
  result.written = synthesisedPiece(call.reading, settings_.style);
  result.warnings = std::move(call.reading.warnings);
  result.fromCache = true;
  result.inCache = true;
  if (entry.outputLeftOut != 0)
    result.cacheWarning = "served " + store::toHex(call.reading.key) + " from the cache " +
                          printable(cache_.folder()) + " with " + keptPart(entry.outputLeftOut) +
                          " (its log says where the rest was left out)";
  // Printed again where the flow printed it: the tool keeps it in the instance's log.
  [[maybe_unused]] const bool replayed = worker_output::append(entry.flowOutput);
  result.elapsed = Clock::now() - call.start;
  return result;
}

InstanceResult CachedSynthesisTask::called(Call& call) const {
  // The flow runs where it runs without the cache, and does all it does there: the watch only
  // tells whether a hit could give the same back.
  if (!index_) index_.emplace(work_, designs_, exclusions_);  // the worker's, from its first miss
  const CallWatch watch(*index_, call.reading.designName);
  worker_output::flush();
  const std::optional<uint64_t> from = worker_output::end();
  InstanceResult result = synthesis_.run(call.plan, call.planned);
  worker_output::flush();
  const std::optional<uint64_t> to = worker_output::end();
  result.cacheWarning = call.warning;
  if (result.outcome != Outcome::Synthesised) return result;  // never stored; its files stay
  store::Entry entry;
  std::string problem = storeProblem(call, result);
  if (problem.empty()) {
    CallWatch::Effects effects = watch.after();
    problem = effects.problem;
    if (problem.empty()) problem = readFiles(effects.files, entry.files);
  }
  if (problem.empty() && !(from && to && *to >= *from && readOutput(*from, *to, entry)))
    problem = "what the flow printed cannot be read back";
  if (problem.empty() && worker_output::full())
    problem = "what the flow printed may be cut short: the file system of its capture is full";
  if (!problem.empty()) {
    result.cacheWarning = notStored(call, problem);
    return result;
  }
  entry.synthInfo = call.reading.synthInfo;
  if (const std::optional<std::string> warning = cache_.store(call.reading.key, entry)) {
    result.cacheWarning = *warning;
    return result;
  }
  result.inCache = true;
  if (entry.outputLeftOut != 0)
    result.cacheWarning = "kept " + store::toHex(call.reading.key) + " in the cache " +
                          printable(cache_.folder()) + " with " + keptPart(entry.outputLeftOut);
  return result;
}

// Reads the call's `paths` below the folder into `files`; answers why they cannot be kept, or "".
std::string CachedSynthesisTask::readFiles(const std::vector<std::string>& paths,
                                           std::vector<store::File>& files) const {
  std::vector<std::pair<Descriptor, uint64_t>> opened;
  uint64_t total = 0;
  for (const std::string& path : paths) {
    Descriptor file(::open((work_ + '/' + path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
      return "cannot read " + printable(path) + ": " + store::errorText(file ? EINVAL : errno);
    total += static_cast<uint64_t>(status.st_size);
    store::File& kept = files.emplace_back();
    kept.path = path;
    kept.mode = status.st_mode & 0777;
    opened.emplace_back(std::move(file), static_cast<uint64_t>(status.st_size));
  }
  // Measured before anything is read: an entry too large is a warning, never the worker's end.
  if (total > cache_.entryLimit())
    return "its files' " + std::to_string(total) + " bytes are more than an entry may hold (" +
           std::to_string(cache_.entryLimit()) + " bytes)";
  for (size_t i = 0; i < files.size(); ++i) {
    if (!readAll(opened[i].first.get(), files[i].bytes, static_cast<size_t>(opened[i].second)))
      return "cannot read " + printable(files[i].path) + ": " + store::errorText(errno);
    // A hit elsewhere would give a path of this folder; one served here, a stale one later.
    if (work_.size() > 1 && files[i].bytes.find(work_) != std::string::npos)
      return printable(files[i].path) + " holds the path of the folder the flow ran in, " +
             printable(work_) + ", which a hit in another folder would not give";
  }
  return {};
}

// Why the result of the flow may not be kept under the instance's key, or "".
std::string CachedSynthesisTask::storeProblem(const Call& call,
                                              const InstanceResult& result) const {
  if (!flowProblem_) {
    const std::optional<std::string> loaded =
        settings_.loadedFlow ? settings_.loadedFlow() : settings_.flowPath;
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
  ((text += store::toHex(call.reading.key)) += " in the cache ") += printable(cache_.folder());
  return (text += ": ") += why;
}

}  // namespace morvalen::synth
