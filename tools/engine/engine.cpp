// SPDX-License-Identifier: Apache-2.0
#include "engine/engine.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>

#include "cached/cached_task.hpp"
#include "cached/staging.hpp"
#include "engine/plugin.hpp"
#include "engine/recorder.hpp"
#include "engine/synthesis_setup.hpp"
#include "history/admission.hpp"
#include "history/history.hpp"
#include "history/job_log.hpp"
#include "history/key_parts.hpp"
#include "history/run_record.hpp"
#include "history/schedule.hpp"
#include "output/destinations.hpp"
#include "output/messages.hpp"
#include "output/render.hpp"
#include "report/report.hpp"
#include "run/check.hpp"
#include "run/plugin_library.hpp"
#include "run/signals.hpp"
#include "run/synthesis.hpp"
#include "system/descriptor.hpp"
#include "system/memory.hpp"
#include "text/text.hpp"
#include "workers/capture.hpp"
#include "workers/plugin_probe.hpp"
#include "workers/plugin_task.hpp"
#include "workers/pool.hpp"
#include "workers/task_settings.hpp"

namespace morvalen::synth {
namespace {

// "SIGTERM"
std::string signalName(int signal) {
  // sigabbrev_np gives the name without its prefix, "TERM" for 15, and null for a number that has
  // none, which is then shown as a number.
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation != nullptr ? "SIG" + std::string(abbreviation)
                                 : "signal " + std::to_string(signal);
}

// `path` below -C, as the lines show it.
std::string below(const std::optional<std::string>& directory, std::string_view path) {
  // The path operator leaves an absolute `path` as it is and adds nothing for an empty directory:
  // "out" and "a.v" give "out/a.v", "out" and "/x/a.v" give "/x/a.v".
  return (std::filesystem::path(directory.value_or("")) / path).string();
}

// The design file of every instance of `plan`, below -C.
std::vector<std::string> designFilesOf(const Plan& plan,
                                       const std::optional<std::string>& directory) {
  std::vector<std::string> files;
  files.reserve(plan.instances.size());
  for (const PlannedInstance& planned : plan.instances)
    files.push_back(below(directory, designFileOf(plan.fileOf(planned), plan.textOf(planned))));
  return files;
}

// Why the flow could not start in `folder` (what changing to it would answer), or 0.
int folderProblem(const std::string& folder) {
  // O_PATH asks for no read permission on the folder, which changing to it does not need either,
  // and O_DIRECTORY makes a plain file fail with ENOTDIR. Entering also takes search permission,
  // which the access call below tests.
  const Descriptor opened(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!opened) return errno;
  return ::access(folder.c_str(), X_OK) == 0 ? 0 : errno;
}

// The progress sink told of the work's end on every path.
class ProgressShown {
 public:
  // The constructor begins and the destructor ends, so an exception out of the work still ends the
  // display. A null sink means no progress is shown, and both do nothing.
  ProgressShown(ProgressSink* progress, size_t total) : progress_(progress) {
    if (progress_ != nullptr) progress_->begin(total);
  }
  ~ProgressShown() {
    if (progress_ != nullptr) progress_->end();
  }
  // A copy would call end() a second time for one begin().
  ProgressShown(const ProgressShown&) = delete;
  ProgressShown& operator=(const ProgressShown&) = delete;

 private:
  ProgressSink* progress_;
};

// The instances given as texts, one each, read as a file of them is read.
std::optional<Plan> planTexts(const std::vector<std::string>& texts, const ClassResolver& resolve,
                              MessageSink& messages) {
  std::string bytes;
  // Each text becomes a line: "A" and "B" are held as "A\nB\n".
  for (const std::string& text : texts) (bytes += text) += '\n';
  // The scan reads from a descriptor, so the texts go into an anonymous file in memory. Writing
  // leaves the offset at the end; without the seek back to 0 the scan would find nothing.
  const Descriptor memory(::memfd_create("morvalen-instances", MFD_CLOEXEC));
  if (!memory || !writeAll(memory.get(), bytes) || ::lseek(memory.get(), 0, SEEK_SET) != 0)
    throw std::runtime_error(std::string("cannot hold the instances in memory: ") +
                             std::strerror(errno));
  std::vector<ScannedFile> files(1);
  files.front().label = "instances";
  const bool scanned = scanFile(memory.get(), files.front(),
                                [&](std::string line) { messages.problem(std::move(line)); });
  // The totals are compared, so two texts that scan as three instances are refused here. After a
  // failed scan the count means nothing; the failure is passed on to planFiles through `scanned`
  // instead.
  if (scanned && files.front().instances.size() != texts.size()) {
    messages.problem("instances: a text holds other than one instance");
    messages.loaded();
    return std::nullopt;
  }
  return planFiles(std::move(files), resolve, messages, scanned);
}

// The steps of one run, in order; each answers false when the run ends there.
class Run {
 public:
  // The run keeps references to all four arguments, so they have to outlive it. Results leave
  // through `summary` alone.
  Run(const Settings& settings, const Sinks& sinks, const RunSignals& signals, Summary& summary)
      : settings_(settings),
        sinks_(sinks),
        messages_(sinks.messages),
        signals_(signals),
        summary_(summary),
        checking_(settings.kind == RunKind::Check) {}

  // A step that ends the run early reports through messages_ and leaves the summary's status at
  // its initial value, unless a signal stopped it. The order matters: the probe fills setup_,
  // which loadPlan resolves classes with, and openDestinations compares its paths with the plan's
  // design files.
  void go() {
    // Refused before any work: a log that cannot be written.
    if (settings_.log) {
      try {
        log_.emplace(*settings_.log);
      } catch (const std::runtime_error& error) {
        messages_.error(error.what());
        return;
      }
    }
    if (!checking_ && !probe()) return;
    if (!loadPlan() || stoppedBetweenSteps() || !openDestinations()) return;
    directory_ = std::filesystem::absolute(settings_.directory.value_or(".")).string();
    if (settings_.directory) {
      // Without -C there is nothing to test, the folder being the current one. Testing here gives
      // one message for the run rather than leaving the problem to the work.
      if (const int error = folderProblem(*settings_.directory); error != 0) {
        messages_.error("cannot change to " + printable(*settings_.directory) + ": " +
                        std::strerror(error));
        return;
      }
    }
    if (stoppedBetweenSteps()) return;
    work();
  }

 private:
  bool stoppedBetweenSteps() {
    const int signal = signals_.stoppingSignal();
    if (signal == 0) return false;
    stopped(signal);
    return true;
  }

  void stopped(int signal) {
    summary_.signal = signal;
    // The shell's convention: SIGTERM, 15, gives 143. SIGINT has its own constant.
    summary_.status = signal == SIGINT ? kInterrupted : 128 + signal;
  }

  bool probe() {
    if (!setUpSynthesis(settings_, messages_, setup_)) return false;
    summary_.flowLibrary = setup_.plugin.flowLibrary;
    return true;
  }

  bool loadPlan() {
    // A check loads no plug-in and resolves classes from the catalogue; a synthesis asks what the
    // probe found, so probe() must have succeeded before this.
    const ClassResolver resolve =
        checking_ ? ClassResolver(catalogueResolver) : probedResolver(setup_.plugin);
    // Instances already scanned come first, then texts, and the files are loaded only when neither
    // is given.
    plan_ = settings_.scanned         ? planFiles(*settings_.scanned, resolve, messages_)
            : settings_.texts.empty() ? load(settings_.files, resolve, messages_)
                                      : planTexts(settings_.texts, resolve, messages_);
    if (!plan_) return false;
    // Whose each file in the folder is, with the cache: the other shares' too.
    if (setup_.cached) designs_ = designNamesOf(*plan_);
    if (!checking_) {
      // The history is opened before the share is chosen, because keepShare may write the shard
      // plan from its records. A warning about it does not end the run.
      known_.emplace(historyPath());
      if (!known_->warning().empty()) messages_.error("warning: " + known_->warning());
    }
    // keepShare drops the other shares' instances from the plan, so designs_ has to be taken
    // before it. The planned callback after it sees this share alone.
    if (settings_.shard && !keepShare()) return false;
    if (sinks_.planned) sinks_.planned(*plan_);
    return true;
  }

  // Where the history is: in the cache's folder, which the runs that share the cache share, else
  // in the flow's, beside morvalen-logs/.
  std::string historyPath() const {
    const std::filesystem::path folder =
        settings_.cache ? settings_.cache->folder : settings_.directory.value_or(".");
    // Made absolute and normalised as text, so "." adds no "./" to the name and the path does not
    // depend on a later change of folder.
    return std::filesystem::absolute(folder / history::kFileName).lexically_normal().string();
  }

  // The share's instances, split by the plan's expected times (history/schedule.hpp). Shards
  // that each read the history as they find it would split differently once the first ones
  // added to it: without a plan that all of them read, by place.
  bool keepShare() {
    const std::vector<std::string> designs = history::designNames(*plan_);
    // One entry per instance, in plan order. All stay empty without a shard plan, so every shard
    // gives splitShares the same input.
    std::vector<std::optional<double>> times(designs.size());
    if (settings_.shardPlan) {
      // The records go to the file only if it is absent, and the times are then read back from the
      // file, even by the run that wrote it. That way the split follows from the file's content
      // and not from this run's own history.
      if (const std::string why = history::writeIfAbsent(*settings_.shardPlan, known_->records());
          !why.empty()) {
        messages_.error("cannot use the shard plan: " + why);
        return false;
      }
      const history::History plan(*settings_.shardPlan);
      if (!plan.warning().empty()) {
        messages_.error("cannot use the shard plan: " + plan.warning());
        return false;
      }
      times = history::expectedTimes(plan, designs);
    }
    const std::vector<unsigned> shares = history::splitShares(times, settings_.shard->count);
    std::vector<PlannedInstance> share;
    // Shares count from 0 and the option's index from 1: shard 2 of 3 keeps the instances whose
    // share is 1. They stay in plan order.
    for (size_t i = 0; i < plan_->instances.size(); ++i)
      if (shares[i] + 1 == settings_.shard->index) share.push_back(plan_->instances[i]);
    plan_->instances = std::move(share);
    return true;
  }

  // The first line of the log: the run's settings.
  history::Settings logSettings(unsigned jobs, std::uint64_t memory) const {
    using history::jsonString;
    const auto optionalText = [](const std::optional<std::string>& text) {
      return text ? jsonString(*text) : std::string("null");
    };
    std::string files = "[";
    // The text holds just the bracket before the first name, so the comma is left out there: a and
    // b give ["a","b"].
    for (const std::string& file : settings_.files)
      (files += files.size() > 1 ? "," : "") += jsonString(file);
    files += ']';
    // Every value is JSON text already: strings go through jsonString, numbers and booleans stand
    // bare, and an option not given is null. The timeout is turned into seconds, 1500 ms becoming
    // 1.500000.
    return {
        {"time", jsonString(history::isoTime(std::chrono::system_clock::now()))},
        {"version", jsonString(MORVALEN_VERSION)},
        {"pid", std::to_string(::getpid())},
        {"files", files},
        {"directory", optionalText(settings_.directory)},
        {"plugin", jsonString(setup_.pluginPath)},
        {"jobs", std::to_string(jobs)},
        {"memory", std::to_string(memory)},
        {"timeout", settings_.timeout
                        ? std::to_string(static_cast<double>(settings_.timeout->count()) / 1000.0)
                        : std::string("null")},
        {"cache", settings_.cache ? jsonString(settings_.cache->folder) : std::string("null")},
        {"shard", settings_.shard ? jsonString(std::to_string(settings_.shard->index) + "/" +
                                               std::to_string(settings_.shard->count))
                                  : std::string("null")},
        {"strict", settings_.strict ? "true" : "false"}};
  }

  bool openDestinations() {
    try {
      destinations_.emplace(settings_.output, settings_.report, settings_.files,
                            settings_.writeOutput, settings_.standardOutputClosed);
      // Records and output on the same stream would mix. The throw lands in the handler below, so
      // this conflict is reported as a usage error like those the destinations find themselves.
      if (settings_.standardOutputTaken && settings_.writeOutput &&
          destinations_->json().identity().standardOutput)
        throw DestinationConflict(
            "--format json writes its records on standard output: the output takes -o FILE");
      if (!checking_)
        destinations_->refuseTheRunsOwnFiles(designFilesOf(*plan_, settings_.directory),
                                             below(settings_.directory, kLogFolder));
    } catch (const DestinationConflict& conflict) {
      messages_.usageError(conflict.what());
      return false;
    }
    // Opened only after every conflict test has passed. It stands outside the try, so a
    // runtime_error from it is handled by run() as an input error, not as wrong usage.
    destinations_->open();
    if (settings_.report) {
      page_.emplace(
          RunFacts{.mode = checking_ ? "check" : "synthesis",
                   .version = MORVALEN_VERSION,
                   .time = utcNow(),
                   .plugin = checking_ ? "none: --check loads no plug-in" : setup_.pluginPath,
                   .flow = setup_.plugin.flowLibrary,
                   .directory = settings_.directory.value_or("")},
          *settings_.report);
    }
    return true;
  }

  void work() {
    const Plan& plan = *plan_;
    RenderedPieces pieces;
    std::optional<history::MemoryAdmission> admission;
    std::optional<history::RunRecord> record;
    std::vector<size_t> order;
    const unsigned jobs = settings_.jobs.value_or(processorsAvailable());
    if (!checking_) {
      const std::vector<std::string> designs = history::designNames(plan);
      // The limit is the one given, else what is available now, else the largest number, which in
      // effect limits nothing. The admission is also told whether the user set it.
      const std::uint64_t memory = settings_.memory.value_or(
          availableMemory().value_or(std::numeric_limits<std::uint64_t>::max()));
      admission.emplace(memory, history::expectedPeaks(*known_, designs),
                        settings_.memory.has_value());
      // Computed from the history as it stands before the work, and handed to the pool below.
      order = history::dispatchOrder(history::expectedTimes(*known_, designs));
      history::RecordSettings recording;
      // Pointers to members of the run, which outlive the record. The pool gets the record as its
      // observer, so the progress sink is attached behind it as `next`.
      recording.history = &*known_;
      recording.log = log_ ? &*log_ : nullptr;
      recording.next = sinks_.progress;
      if (setup_.cached) {
        const CacheSettings& cache = setup_.cached->settings();
        recording.runParts.emplace();
        // With the cache on, the plug-in's digest must be set, since it is dereferenced untested;
        // the flow's may be missing and is then the empty text. The salt is recorded as a digest,
        // not as given.
        recording.runParts->plugin = store::toHex(*cache.pluginDigest);
        recording.runParts->flow = cache.flowDigest ? store::toHex(*cache.flowDigest) : "";
        recording.runParts->salt = history::partDigest(cache.salt);
        // The index is a place in the plan as it is now, after the share was cut, so the instances
        // may not change while the record lives.
        recording.keyOf = [this, &plan](size_t instance) {
          return setup_.cached->keyText(plan, plan.instances[instance]);
        };
      }
      record.emplace(plan, std::move(recording));
      if (log_)
        if (const std::string why = log_->run(logSettings(jobs, memory)); !why.empty())
          messages_.error("warning: " + why);
    }
    // A null pointer switches off what this run does not want. `record` can be dereferenced when
    // the cache is on, because only a synthesis fills setup_ and a synthesis always makes a
    // record.
    Recorder recorder(plan, sinks_, page_ ? &*page_ : nullptr,
                      settings_.writeOutput ? &pieces : nullptr,
                      setup_.cached ? &*record : nullptr);
    RunTally tally;
    {
      // The block's end takes down the progress display, the staging folder, the executor and the
      // phase, in that order, before the history is compacted. The record and the admission are
      // declared outside because the pool holds pointers to them.
      std::optional<SynthesisPhase> phase;
      std::unique_ptr<Executor> executor;
      const CheckTask check(settings_.strict);
      const InstanceTask* task = &check;
      // The files of hits, restored each in a folder of its own, removed with the run's.
      std::optional<StagingArea> staging;
      // The run's --log, when in the folder, is its own writing, not a call's.
      if (setup_.cached)
        setup_.cached->stageIn(staging
                                   .emplace(directory_, settings_.log ? std::vector{*settings_.log}
                                                                      : std::vector<std::string>())
                                   .path(),
                               designs_);
      if (checking_ && settings_.checkThreads > 1) {
        executor = std::make_unique<ThreadedExecutor>(settings_.checkThreads);
      } else if (checking_) {
        executor = std::make_unique<SerialExecutor>();
      } else {
        phase.emplace();
        // These fields must be set before encodeSettings below turns the settings into what the
        // workers receive; a later change would not reach them.
        if (staging && setup_.workerSettings.cache) {
          setup_.workerSettings.cache->stagingArea = staging->path();
          setup_.workerSettings.cache->designs = designs_;
          setup_.workerSettings.cache->toolStreams = standardStreamFiles();
        }
        executor = std::make_unique<WorkerPoolExecutor>(PoolOptions{
            .jobs = jobs,
            .timeout = settings_.timeout,
            .observer = &*record,
            .directory = directory_,
            .workerProgram = settings_.workerProgram,
            .taskSettings = encodeSettings(setup_.workerSettings),
            .note = [this](const std::string& text) { messages_.error("warning: " + text); },
            .order = std::move(order),
            .admission = &*admission});
        // The cast gives both arms of the choice a common type. The cached task is used when there
        // is one, else the plain synthesis.
        task =
            setup_.cached ? static_cast<const InstanceTask*>(&*setup_.cached) : &*setup_.synthesis;
      }
      const ProgressShown shown(checking_ ? nullptr : sinks_.progress, plan.instances.size());
      tally = runPlan(plan, *task, *executor, recorder);
    }
    // Only one warning is given: a problem met while recording comes first, and the history is
    // then not compacted.
    if (record) {
      std::string problem = record->problem();
      if (problem.empty()) problem = known_->compact();
      if (!problem.empty()) messages_.error("warning: " + problem);
    }
    summary_.total = tally.total;
    summary_.done = tally.done;
    summary_.succeeded = tally.succeeded;
    summary_.fromCache = recorder.hits();
    // A signal that arrives after the last instance still counts, so even 10 of 10 done gives no
    // output. A tally cut short with no signal known is reported as an interrupt.
    if (const int signal = signals_.stoppingSignal(); !tally.complete() || signal != 0) {
      stopped(signal != 0 ? signal : SIGINT);
      summary_.workStopped = true;
      std::string line = summary_.signal == SIGINT ? std::string("interrupted")
                                                   : "stopped by " + signalName(summary_.signal);
      messages_.error(line + ": " + std::to_string(tally.done) + " of " +
                      std::to_string(tally.total) + " instances done (" +
                      std::to_string(tally.succeeded) +
                      (checking_ ? " read correctly" : " synthesised") + "); no output written");
      return;
    }
    std::string done = std::to_string(tally.succeeded) + " of " + std::to_string(tally.total);
    // Shard 2 of 3 with four of five synthesised gives "shard 2/3: 4 of 5".
    if (settings_.shard) {
      std::string share = "shard ";
      ((share += std::to_string(settings_.shard->index)) += '/') +=
          std::to_string(settings_.shard->count);
      done = (share += ": ") += done;
    }
    // The test for a total above 0 keeps an empty plan out, where 0 hits would equal 0 instances.
    if (setup_.cached && tally.total > 0 && recorder.hits() == tally.total) {
      // Keeps the text up to the colon and the space after it, "shard 2/3: ", and drops the
      // counts.
      const std::string share = settings_.shard ? done.substr(0, done.find(':') + 2) : "";
      messages_.note(share + "nothing to synthesise: " +
                     (tally.total == 1 ? std::string("the instance came")
                                       : "the " + std::to_string(tally.total) + " instances came") +
                     " from the cache");
    } else {
      messages_.note(done + (checking_ ? " instances read correctly" : " instances synthesised") +
                     (setup_.cached ? recorder.cacheSummary(tally.done) : ""));
    }
    // The output and the report page are both handed over before the commit, so the commit below
    // covers the two together. `pieces` was filled only if output is wanted.
    if (settings_.writeOutput)
      writeFiles(plan.files, pieces, settings_.style, destinations_->json());
    if (page_) destinations_->page()->write(page_->page());
    if (!destinations_->commit()) {
      stopped(signals_.stoppingSignal());
      return;
    }
    // A shard's work is for a later run to find: a result it could not store is not done.
    if (settings_.shard && recorder.notKept() != 0) {
      // The output is already committed at this point; only the status tells that the shard is
      // incomplete.
      messages_.error(done + ": " + std::to_string(recorder.notKept()) +
                      (recorder.notKept() == 1 ? " result" : " results") +
                      " synthesised but not stored in the cache (see the warnings)");
      summary_.status = kSomeFailed;
      return;
    }
    // An empty plan counts as success, 0 being equal to 0.
    summary_.status = tally.succeeded == tally.total ? kAllSynthesised : kSomeFailed;
  }

  const Settings& settings_;
  const Sinks& sinks_;
  MessageSink& messages_;
  const RunSignals& signals_;
  Summary& summary_;
  const bool checking_;
  // Left as constructed in a check, so a test of setup_.cached is also false there.
  SynthesisSetup setup_;              // a synthesis's
  std::vector<std::string> designs_;  // of every instance of the FILEs, with the cache
  std::string directory_;             // where the flow works, absolute
  // Empty until loadPlan succeeds; the steps after it dereference it without a test.
  std::optional<Plan> plan_;
  std::optional<Destinations> destinations_;
  std::optional<ReportPage> page_;
  std::optional<history::JobLog> log_;
  std::optional<history::History> known_;  // the history, a synthesis's
};

}  // namespace

Summary run(const Settings& settings, const Sinks& sinks) {
  Summary summary;
  // Declared outside the try so that the handler can still ask which signal came. It is empty
  // there if setting up the signals is what failed.
  std::optional<RunSignals> signals;
  try {
    signals.emplace(settings.signalsEndTheProcess);
    Run(settings, sinks, *signals, summary).go();
  } catch (const std::runtime_error& error) {
    // A fault the signal caused (a write to a closed pipe after SIGPIPE) is the signal's.
    if (const int signal = signals ? signals->stoppingSignal() : 0; signal != 0) {
      summary.signal = signal;
      summary.status = signal == SIGINT ? kInterrupted : 128 + signal;
    } else {
      summary.status = kUsageOrInputError;
      sinks.messages.error(error.what());
    }
  }
  return summary;
}

}  // namespace morvalen::synth
