// SPDX-License-Identifier: Apache-2.0
#include "cli/modes.hpp"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "caching/cached_task.hpp"
#include "caching/staging.hpp"
#include "common/catalogue.hpp"
#include "explain/describe.hpp"
#include "explain/explain.hpp"
#include "explain/schema.hpp"
#include "output/destinations.hpp"
#include "output/progress.hpp"
#include "output/render.hpp"
#include "report/report.hpp"
#include "run/check.hpp"
#include "run/plugin_library.hpp"
#include "run/runner.hpp"
#include "run/signals.hpp"
#include "run/synthesis.hpp"
#include "text/text.hpp"
#include "workers/capture.hpp"
#include "workers/plugin_probe.hpp"
#include "workers/plugin_task.hpp"
#include "workers/pool.hpp"
#include "workers/task_settings.hpp"

namespace morvalen::synth {
namespace {

// A bare file name is a file here, not a name for the loader to search its library path for.
std::string asPath(const std::string& path) {
  return path.find('/') == std::string::npos ? "./" + path : path;
}

// Loading's findings, told as message lines.
class LoadMessages : public LoadObserver {
 public:
  explicit LoadMessages(Messages& messages) : messages_(messages) {}
  void problem(std::string line) override { messages_.problem(line); }
  void refused(const InstanceResult& result) override { messages_.instance(result); }
  void loaded() override { messages_.flushProblems(); }

 private:
  Messages& messages_;
};

// Each result in order: its line, its row on the page, its piece of the output; and the
// cache's warnings, a bounded number of them.
class ResultRecorder : public ResultSink {
 public:
  ResultRecorder(const Plan& plan, Messages& messages, ReportPage* page, RenderedPieces* pieces)
      : plan_(plan), messages_(messages), page_(page), pieces_(pieces) {}
  void take(InstanceResult&& result) override {
    messages_.instance(result);
    if (result.fromCache) ++hits_;
    if (result.outcome == Outcome::Synthesised && !result.inCache) ++notKept_;
    if (!result.cacheWarning.empty() && ++cacheWarnings_ <= Messages::kShownProblems)
      messages_.error(std::string("warning: ") += result.cacheWarning);
    const PlannedInstance& planned = plan_.instances[result.instance];
    if (page_ != nullptr) page_->record(result, plan_.fileOf(planned), plan_.textOf(planned));
    if (pieces_ != nullptr) pieces_->add(result.written);
  }

  // "; cache: 3 hits, 2 misses", after the lines of the warnings not shown.
  size_t notKept() const { return notKept_; }  // synthesised, yet not in the cache
  std::string cacheSummary(const RunTally& tally) const {
    if (cacheWarnings_ > Messages::kShownProblems) {
      std::string more = "... and ";
      (more += std::to_string(cacheWarnings_ - Messages::kShownProblems)) +=
          " more warnings about the cache";
      messages_.error(more);
    }
    const size_t misses = tally.done - hits_;
    std::string summary = "; cache: ";
    (summary += std::to_string(hits_)) += hits_ == 1 ? " hit, " : " hits, ";
    return (summary += std::to_string(misses)) += misses == 1 ? " miss" : " misses";
  }

 private:
  const Plan& plan_;
  Messages& messages_;
  ReportPage* page_;
  RenderedPieces* pieces_;
  size_t hits_ = 0;
  size_t notKept_ = 0;
  size_t cacheWarnings_ = 0;
};

// --shard: only the instances of its share.
void keepShare(Plan& plan, const Shard& shard) {
  std::vector<PlannedInstance> share;
  for (size_t i = 0; i < plan.instances.size(); ++i)
    if (shard.holds(i)) share.push_back(plan.instances[i]);
  plan.instances = std::move(share);
}

// While alive, the message lines go above the progress line, if there is one.
class StatusLineKept {
 public:
  StatusLineKept(Messages& messages, StatusLine* status) : messages_(messages) {
    messages_.keepBelow(status);
  }
  ~StatusLineKept() { messages_.keepBelow(nullptr); }
  StatusLineKept(const StatusLineKept&) = delete;
  StatusLineKept& operator=(const StatusLineKept&) = delete;

 private:
  Messages& messages_;
};

// "SIGTERM"
std::string signalName(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation != nullptr ? "SIG" + std::string(abbreviation) : "signal " + std::to_string(signal);
}

// The page shows each class's parameters with their kinds and starting values, from the same
// tables as --describe; a parameter of two lists (the FFT's) is shown once.
void describeClasses(ReportPage& page) {
  for (const CatalogueEntry& entry : catalogue()) {
    std::vector<ParameterKind> kinds;
    for (const ParameterList& list : describeBlock(entry).lists)
      for (const ParameterDescription& parameter : list.params) {
        const bool shown = std::any_of(kinds.begin(), kinds.end(), [&](const ParameterKind& k) {
          return k.list == list.list && k.name == parameter.name;
        });
        if (shown) continue;
        kinds.push_back({std::string(parameter.name), std::string(list.list),
                         std::string(kindOf(parameter.conversion)), startText(parameter)});
      }
    page.describe(std::string(entry.className), std::move(kinds));
  }
}

// --describe and --schema: from the tables compiled in, without loading the plug-in.
int about(const Options& options, const Start& start, Messages& messages) {
  std::vector<const CatalogueEntry*> classes;
  if (options.files.empty()) {
    for (const CatalogueEntry& entry : catalogue()) classes.push_back(&entry);
  } else if (const ClassLookup named = lookUpClass(options.files.front()); named.block) {
    classes.push_back(named.block);
  } else {
    messages.error(named.error);
    return kUsageOrInputError;
  }
  std::string text;
  if (options.mode == Mode::Schema) {
    text = options.files.empty() ? anyInstanceSchema() : instanceSchema(*classes.front());
  } else {
    for (const CatalogueEntry* entry : classes) {
      if (!text.empty()) text += '\n';
      text += describeText(describeBlock(*entry));
    }
  }
  Destination(options.output, start.standardOutputClosed).writeWhole(text);
  return kAllSynthesised;
}

std::string registryText(const Registry& registry) {
  size_t width = 0;
  for (const auto& [className, entryName] : registry) width = std::max(width, className.size());
  std::string text;
  for (const auto& [className, entryName] : registry)
    text += className + std::string(width - className.size() + 2, ' ') + entryName + '\n';
  return text;
}

RunFacts factsOf(const Options& options, std::string plugin, std::optional<std::string> flow) {
  return RunFacts{.mode = options.mode == Mode::Check ? "check" : "synthesis",
                  .version = MORVALEN_VERSION,
                  .time = utcNow(),
                  .plugin = std::move(plugin),
                  .flow = std::move(flow),
                  .directory = options.directory.value_or("")};
}

// `path` below -C, as the lines show it.
std::string below(const std::optional<std::string>& directory, std::string_view path) {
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

// --check and the synthesis: the plan, the destinations, the run, the output. With the cache,
// `cached` wraps `task`.
// `workerSettings`: a synthesis's, for its workers.
int runInstances(const Options& options, const Start& start, Messages& messages,
                 const ClassResolver& resolve, const InstanceTask& task, RunFacts facts,
                 CachedSynthesisTask* cached = nullptr,
                 SynthesisSettings* workerSettings = nullptr) {
  const bool checking = options.mode == Mode::Check;
  LoadMessages loadMessages(messages);
  std::optional<Plan> plan = load(options.files, resolve, loadMessages);
  if (!plan) return kUsageOrInputError;
  // Whose each file in the folder is, with the cache: the other shares' too.
  const std::vector<std::string> designs = cached != nullptr ? designNamesOf(*plan) : std::vector<std::string>();
  if (options.shard) keepShare(*plan, *options.shard);
  std::optional<Destinations> destinations;
  try {
    destinations.emplace(options.output, options.report, options.files,
                         !checking && !options.shard, start.standardOutputClosed);
    if (!checking) destinations->refuseTheRunsOwnFiles(designFilesOf(*plan, options.directory),
                                                      below(options.directory, kLogFolder));
  } catch (const DestinationConflict& conflict) {
    return usageError(messages, conflict.what());
  }
  destinations->open();
  std::optional<ReportPage> page;
  if (options.report) {
    page.emplace(std::move(facts), *options.report);
    describeClasses(*page);
  }
  const std::string directory = std::filesystem::absolute(options.directory.value_or(".")).string();
  if (options.directory && ::chdir(options.directory->c_str()) != 0) {
    messages.error("cannot change to " + printable(*options.directory) + ": " +
                   std::strerror(errno));
    return kUsageOrInputError;
  }

  RenderedPieces pieces;
  ResultRecorder recorder(*plan, messages, page ? &*page : nullptr, checking ? nullptr : &pieces);
  RunTally tally;
  int signal = 0;
  {
    std::optional<SynthesisPhase> phase;
    std::optional<Progress> progress;
    std::unique_ptr<Executor> executor;
    // The flow's calls, when cached, each in a folder of its own, removed with the run's.
    std::optional<StagingArea> staging;
    if (cached != nullptr) cached->stageIn(staging.emplace().path(), designs);
    if (checking) {
      executor = std::make_unique<SerialExecutor>();
    } else {
      phase.emplace();
      if (Progress::wanted(options.quiet)) progress.emplace(plan->instances.size());
      if (staging && workerSettings->cache) {
        workerSettings->cache->stagingArea = staging->path();
        workerSettings->cache->designs = designs;
        workerSettings->cache->toolStreams = standardStreamFiles();
      }
      executor = std::make_unique<WorkerPoolExecutor>(
          PoolOptions{.jobs = options.jobs.value_or(processorsAvailable()),
                      .timeout = options.timeout,
                      .observer = progress ? &*progress : nullptr,
                      .directory = directory,
                      .workerProgram = {},
                      .taskSettings = encodeSettings(*workerSettings),
                      .note = [&messages](const std::string& text) {
                        messages.error("warning: " + text);
                      }});
    }
    const StatusLineKept kept(messages, progress ? &*progress : nullptr);
    tally = runPlan(*plan, cached != nullptr ? *cached : task, *executor, recorder);
    signal = stoppingSignal();
  }
  std::string done = std::to_string(tally.succeeded) + " of " + std::to_string(tally.total);
  if (options.shard) {
    std::string share = "shard ";
    ((share += std::to_string(options.shard->index)) += '/') += std::to_string(options.shard->count);
    done = (share += ": ") += done;
  }
  if (!tally.complete() || signal != 0) {
    const std::string counts = std::to_string(tally.done) + " of " + std::to_string(tally.total) +
                               " instances done (" + std::to_string(tally.succeeded) +
                               " synthesised); no output written";
    if (signal == SIGINT || signal == 0) {
      messages.error("interrupted: " + counts);
      return kInterrupted;
    }
    messages.error("stopped by " + signalName(signal) + ": " + counts);
    endBySignal(signal);
  }
  messages.note(done + (checking ? " instances read correctly" : " instances synthesised") +
                (cached != nullptr ? recorder.cacheSummary(tally) : ""));
  if (!checking && !options.shard)
    writeFiles(plan->files, pieces, options.style, destinations->json());
  if (page) destinations->page()->write(page->page());
  destinations->commit();
  // A shard's work is for a later run to find: a result it could not store is not done.
  if (options.shard && recorder.notKept() != 0) {
    messages.error(done + ": " + std::to_string(recorder.notKept()) +
                   (recorder.notKept() == 1 ? " result" : " results") +
                   " synthesised but not stored in the cache (see the warnings)");
    return kSomeFailed;
  }
  return tally.succeeded == tally.total ? kAllSynthesised : kSomeFailed;
}

// --list: the registry, read by loading the plug-in here; no entry point is called.
int list(const Options& options, const Start& start, Messages& messages,
         const std::string& pluginPath) {
  Registry registry;
  try {
    registry = PluginLibrary(pluginPath).registry();
  } catch (const std::runtime_error& error) {
    messages.error(std::string("cannot load the plug-in: ") + error.what());
    return kUsageOrInputError;
  }
  Destination(options.output, start.standardOutputClosed).writeWhole(registryText(registry));
  return kAllSynthesised;
}

// The synthesis: the registry read in a process of its own, the instances synthesised in
// worker processes; the plug-in is never loaded here.
int synthesis(const Options& options, const Start& start, Messages& messages) {
  const std::string pluginPath = options.plugin ? asPath(*options.plugin) : defaultPluginPath();
  if (options.mode == Mode::List) return list(options, start, messages, pluginPath);
  PluginFacts plugin;
  try {
    plugin = probePlugin(pluginPath, ProbeOptions{.workerProgram = {}, .timeout = options.timeout, .slow = [&] {
      messages.note("waiting for the plug-in " + printable(pluginPath) +
                    " and its flow to load (a flow's library may wait for a licence)");
    }});
  } catch (const ProbeSetupError& error) {
    messages.error(error.what());
    return kUsageOrInputError;
  } catch (const std::runtime_error& error) {
    messages.error(std::string("cannot load the plug-in: ") + error.what());
    return kUsageOrInputError;
  }
  // The workers load it after the change to -C's folder.
  const std::string absolutePlugin = std::filesystem::absolute(pluginPath).string();
  const PluginSynthesisTask task(absolutePlugin, options.style, options.strict);
  SynthesisSettings workerSettings{.origin = std::filesystem::current_path().string(),
                                   .plugin = absolutePlugin,
                                   .style = options.style,
                                   .strict = options.strict,
                                   .cache = std::nullopt};
  std::optional<CachedSynthesisTask> cached;
  if (options.cache) {
    try {
      cached.emplace(task, CacheSettings{.folder = *options.cache,
                                         .maxSize = options.cacheMaxSize.value_or(cache::kDefaultMaxSize),
                                         .salt = options.cacheSalt.value_or(""),
                                         .pluginPath = absolutePlugin,
                                         .flowPath = plugin.flowLibrary,
                                         .loadedFlow = [] { return loadedLibraryPath("libmorvalen.so"); },
                                         .style = options.style,
                                         .strict = options.strict,
                                         .pluginDigest = std::nullopt,
                                         .flowDigest = std::nullopt});
    } catch (const std::runtime_error& error) {
      messages.error(error.what());
      return kUsageOrInputError;
    }
    const CacheSettings& settings = cached->settings();
    const auto bytes = [](const cache::Digest& digest) {
      return std::string(digest.begin(), digest.end());
    };
    workerSettings.cache = CacheTaskSettings{
        .folder = settings.folder,
        .maxSize = settings.maxSize,
        .salt = settings.salt,
        .flowPath = settings.flowPath,
        .pluginDigest = bytes(*settings.pluginDigest),
        .flowDigest = settings.flowDigest ? std::optional(bytes(*settings.flowDigest)) : std::nullopt,
        .stagingArea = {},
        .designs = {},
        .toolStreams = {}};
  }
  return runInstances(options, start, messages, probedResolver(plugin), task,
                      factsOf(options, pluginPath, plugin.flowLibrary), cached ? &*cached : nullptr,
                      &workerSettings);
}

}  // namespace

int usageError(Messages& messages, const std::string& message) {
  messages.error(message);
  messages.error("Try 'morvalen-synth --help'.");
  return kUsageOrInputError;
}

int runMode(const Options& options, const Start& start, Messages& messages) {
  try {
    switch (options.mode) {
      case Mode::Help:
        Destination(std::nullopt, start.standardOutputClosed).writeWhole(helpText());
        return kAllSynthesised;
      case Mode::Version:
        Destination(std::nullopt, start.standardOutputClosed)
            .writeWhole("morvalen-synth " MORVALEN_VERSION "\n");
        return kAllSynthesised;
      case Mode::Describe:
      case Mode::Schema:
        return about(options, start, messages);
      case Mode::Check:
        return runInstances(options, start, messages, catalogueResolver,
                            CheckTask(options.strict),
                            factsOf(options, "none: --check loads no plug-in", std::nullopt));
      case Mode::List:
      case Mode::Synthesis:
        return synthesis(options, start, messages);
    }
  } catch (const std::runtime_error& error) {
    messages.error(error.what());
  }
  return kUsageOrInputError;
}

}  // namespace morvalen::synth
