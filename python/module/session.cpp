// SPDX-License-Identifier: Apache-2.0
#include "session.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>

#include "caching/cached_task.hpp"
#include "caching/staging.hpp"
#include "common/catalogue.hpp"
#include "explain/describe.hpp"
#include "run/check.hpp"
#include "run/runner.hpp"
#include "run/signals.hpp"
#include "system/descriptor.hpp"
#include "text/text.hpp"
#include "workers/plugin_probe.hpp"
#include "workers/plugin_task.hpp"
#include "workers/pool.hpp"

namespace morvalen::python {
namespace {

using namespace morvalen::synth;

// The faults loading finds, kept for the one error the package raises.
class LoadFaults : public LoadObserver {
 public:
  void problem(std::string line) override { add(std::move(line)); }
  void refused(const InstanceResult& result) override { add(result.label + ": " + result.reason); }
  void loaded() override {}
  const std::string& text() const { return text_; }

 private:
  void add(std::string line) {
    if (!text_.empty()) text_ += '\n';
    text_ += line;
  }
  std::string text_;
};

// Scans `bytes` as the command line scans a file, from a memory file.
ScannedFile scanBytes(const std::string& bytes, const std::string& label, LoadFaults& faults) {
  Descriptor memory(::memfd_create("morvalen-instances", MFD_CLOEXEC));
  if (!memory) throw std::runtime_error(std::string("cannot make a memory file: ") + std::strerror(errno));
  if (!writeAll(memory.get(), bytes) || ::lseek(memory.get(), 0, SEEK_SET) != 0)
    throw std::runtime_error(std::string("cannot write a memory file: ") + std::strerror(errno));
  ScannedFile file;
  file.label = label;
  if (!scanFile(memory.get(), file, [&](std::string line) { faults.problem(std::move(line)); }))
    throw RunRefused(faults.text());
  return file;
}

// The plan of the instances given, or RunRefused with every fault.
Plan planOf(const RunInput& input, const ClassResolver& resolve) {
  LoadFaults faults;
  if (input.file) {
    std::optional<Plan> plan = planFiles({*input.file}, resolve, faults);
    if (!plan) throw RunRefused(faults.text());
    return std::move(*plan);
  }
  const std::vector<std::string>& texts = input.texts;
  if (texts.empty()) return Plan{};
  std::string bytes;
  for (const std::string& text : texts) (bytes += text) += '\n';
  std::vector<ScannedFile> files;
  files.push_back(scanBytes(bytes, "instances", faults));
  if (files.front().instances.size() != texts.size())
    throw RunRefused("an instance text holds more than one instance");
  std::optional<Plan> plan = planFiles(std::move(files), resolve, faults);
  if (!plan) throw RunRefused(faults.text());
  return std::move(*plan);
}

// The label of instance i of a run from Python: its name, or its place when it has none.
std::string labelOf(const Plan& plan, size_t i) {
  const PlannedInstance& planned = plan.instances[i];
  const InstanceText& instance = plan.textOf(planned);
  if (instance.hasName) return printable(plan.fileOf(planned).nameOf(instance));
  std::string place(1, '[');  // appended, not summed: GCC 12 warns falsely of a sum (-Wrestrict)
  (place += std::to_string(i)) += ']';
  return place;
}

// Every result, in order; instances given as texts are labelled by the name a person gave
// them, those of a file as the command line labels them.
class Collected : public ResultSink {
 public:
  Collected(const Plan& plan, const RunInput& input, std::vector<InstanceResult>& results)
      : plan_(plan), relabel_(!input.file), results_(results) {}
  void take(InstanceResult&& result) override {
    if (relabel_) result.label = labelOf(plan_, result.instance);
    results_.push_back(std::move(result));
  }

 private:
  const Plan& plan_;
  bool relabel_;
  std::vector<InstanceResult>& results_;
};

// While alive, the run's ending signals reach its loop, as the command line's do; the caller's
// handlers and signal mask are put back after. The first SIGINT stops the run.
class RunSignals {
 public:
  RunSignals() {
    ::sigprocmask(SIG_SETMASK, nullptr, &mask_);
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], nullptr, &saved_[i]);
    catchEndingSignals();
  }
  ~RunSignals() {
    restoreDefaultSignals();
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
    ::sigprocmask(SIG_SETMASK, &mask_, nullptr);
  }
  RunSignals(const RunSignals&) = delete;
  RunSignals& operator=(const RunSignals&) = delete;

 private:
  static constexpr std::array<int, 10> kSignals = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT,
                                                   SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ};
  sigset_t mask_{};
  std::array<struct sigaction, kSignals.size()> saved_{};
};

// Told of each instance as it ends.
class Ticks : public RunObserver {
 public:
  Ticks(const ProgressTick& tick, size_t total) : tick_(tick), total_(total) {}
  void started(size_t) override {}
  void finished(const InstanceResult& result) override {
    ++done_;
    if (result.outcome != Outcome::Synthesised) ++failed_;
    tick_(done_, total_, failed_);
  }
  void tick() override {}

 private:
  const ProgressTick& tick_;
  size_t total_;
  size_t done_ = 0;
  size_t failed_ = 0;
};

// The check of a plan's instances on several threads, each result handed on in the caller's
// thread: the command line's CheckTask, which reads constant tables only, run side by side.
class ThreadedExecutor : public Executor {
 public:
  explicit ThreadedExecutor(unsigned threads) : threads_(std::max(1u, threads)) {}
  void execute(const Plan& plan, const InstanceTask& task,
               const std::function<bool(InstanceResult&&)>& deliver) override {
    const size_t count = plan.instances.size();
    constexpr size_t kChunk = 512;
    std::vector<std::optional<InstanceResult>> results(count);
    std::atomic<size_t> next{0};
    std::mutex failed;
    std::exception_ptr failure;
    const auto work = [&] {
      for (size_t first; (first = next.fetch_add(kChunk)) < count;) {
        if (SynthesisPhase::interrupted()) return;
        try {
          for (size_t i = first; i < std::min(count, first + kChunk); ++i) {
            results[i] = task.run(plan, plan.instances[i]);
            results[i]->instance = i;
          }
        } catch (...) {
          const std::lock_guard<std::mutex> lock(failed);
          if (!failure) failure = std::current_exception();
          next = count;
          return;
        }
      }
    };
    {
      std::vector<std::jthread> helpers;
      const size_t wanted = std::min<size_t>(threads_, (count + kChunk - 1) / kChunk);
      for (size_t t = 1; t < wanted; ++t) helpers.emplace_back(work);
      work();
    }
    if (failure) std::rethrow_exception(failure);
    for (std::optional<InstanceResult>& result : results)
      if (result && !deliver(std::move(*result))) return;
  }

 private:
  unsigned threads_;
};

void stopIfSignalled(const RunTally& tally, int signal) {
  if (signal == 0 && tally.complete()) return;
  throw RunStopped(signal == 0 ? SIGINT : signal,
                   "interrupted: " + std::to_string(tally.done) + " of " +
                       std::to_string(tally.total) + " instances done");
}

std::string absoluteFolder(const std::optional<std::string>& folder) {
  std::error_code error;
  const std::filesystem::path path =
      std::filesystem::absolute(folder.value_or("."), error).lexically_normal();
  if (error) throw std::runtime_error("cannot tell the current folder: " + error.message());
  std::string text = path.string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string defaultPlugin() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&defaultPlugin), &info) == 0 || info.dli_fname == nullptr)
    throw std::runtime_error("cannot locate the morvalen module");
  const std::filesystem::path module = std::filesystem::absolute(info.dli_fname);
  return (module.parent_path() / MORVALEN_PLUGIN_FROM_MODULE).lexically_normal().string();
}

std::string Run::writtenText(size_t i) const {
  const PlannedInstance& planned = plan_.instances[i];
  const ScannedFile& file = plan_.fileOf(planned);
  const InstanceText& instance = plan_.textOf(planned);
  const InstanceResult& result = results_.at(i);
  std::string text(file.bytes, instance.begin, instance.insertAt - instance.begin);
  text += result.written;
  text.append(file.bytes, instance.insertAt, instance.end - instance.insertAt);
  return text;
}

Run Run::check(const RunInput& input, bool strict) {
  Run run;
  run.checking_ = true;
  run.plan_ = planOf(input, catalogueResolver);
  run.directory_ = absoluteFolder(std::nullopt);
  run.facts_ = RunFacts{.mode = "check",
                        .version = MORVALEN_VERSION,
                        .time = utcNow(),
                        .plugin = "none: --check loads no plug-in",
                        .flow = std::nullopt,
                        .directory = ""};
  run.results_.reserve(run.plan_.instances.size());
  Collected collected(run.plan_, input, run.results_);
  ThreadedExecutor executor(processorsAvailable());
  const CheckTask task(strict);
  RunTally tally;
  int signal = 0;
  {
    const RunSignals signals;
    const SynthesisPhase phase;
    tally = runPlan(run.plan_, task, executor, collected);
    signal = stoppingSignal();
  }
  stopIfSignalled(tally, signal);
  return run;
}

Run Run::synthesise(const RunInput& input, const SynthesisSettings& settings,
                    const ProgressTick& tick) {
  Run run;
  const std::string pluginPath =
      settings.plugin ? std::filesystem::absolute(*settings.plugin).string() : defaultPlugin();
  PluginFacts plugin;
  try {
    plugin = probePlugin(pluginPath, [] { return loadedLibraryPath("libmorvalen.so"); });
  } catch (const std::runtime_error& error) {
    throw RunRefused(std::string("cannot load the plug-in: ") + error.what());
  }
  run.plan_ = planOf(input, probedResolver(plugin));
  run.directory_ = absoluteFolder(settings.directory);
  run.facts_ = RunFacts{.mode = "synthesis",
                        .version = MORVALEN_VERSION,
                        .time = utcNow(),
                        .plugin = pluginPath,
                        .flow = plugin.flowLibrary,
                        .directory = settings.directory.value_or("")};
  if (settings.directory && !std::filesystem::is_directory(*settings.directory))
    throw RunRefused("cannot change to " + printable(*settings.directory) + ": not a folder");
  const PluginSynthesisTask task(pluginPath, OutputStyle::AsWritten, settings.strict);
  // Until the run is a library of its own, the flow's folder is the current one while it runs.
  const std::string back = absoluteFolder(std::nullopt);
  const InFolder inFolder(run.directory_, back);
  std::optional<CachedSynthesisTask> cached;
  if (settings.cache) {
    try {
      cached.emplace(task, CacheSettings{.folder = *settings.cache,
                                         .maxSize = cache::kDefaultMaxSize,
                                         .salt = "",
                                         .pluginPath = pluginPath,
                                         .flowPath = plugin.flowLibrary,
                                         .loadedFlow = [] { return loadedLibraryPath("libmorvalen.so"); },
                                         .style = OutputStyle::AsWritten,
                                         .strict = settings.strict});
    } catch (const std::runtime_error& error) {
      throw RunRefused(error.what());
    }
  }
  run.results_.reserve(run.plan_.instances.size());
  Collected collected(run.plan_, input, run.results_);
  std::optional<Ticks> ticks;
  if (tick) ticks.emplace(tick, run.plan_.instances.size());
  RunTally tally;
  int signal = 0;
  {
    const RunSignals signals;
    const SynthesisPhase phase;
    WorkerPoolExecutor executor(PoolOptions{.jobs = settings.jobs.value_or(processorsAvailable()),
                                            .timeout = settings.timeout,
                                            .observer = ticks ? &*ticks : nullptr});
    std::optional<StagingArea> staging;
    if (cached) cached->stageIn(staging.emplace().path());
    const InstanceTask& used = cached ? static_cast<const InstanceTask&>(*cached) : task;
    tally = runPlan(run.plan_, used, executor, collected);
    signal = stoppingSignal();
  }
  stopIfSignalled(tally, signal);
  return run;
}

void Run::report(const std::vector<std::pair<const Run*, size_t>>& results, const std::string& path) {
  if (results.empty()) throw RunRefused("no results to report");
  const Run& first = *results.front().first;
  ReportPage page(first.facts_, path);
  for (const CatalogueEntry& entry : catalogue()) {
    std::vector<ParameterKind> kinds;
    for (const ParameterList& list : describeBlock(entry).lists)
      for (const ParameterDescription& parameter : list.params) {
        bool shown = false;
        for (const ParameterKind& kind : kinds) shown = shown || (kind.list == list.list && kind.name == parameter.name);
        if (!shown)
          kinds.push_back({std::string(parameter.name), std::string(list.list),
                           std::string(kindOf(parameter.conversion)), startText(parameter)});
      }
    page.describe(std::string(entry.className), std::move(kinds));
  }
  for (const auto& [run, i] : results) {
    const PlannedInstance& planned = run->plan_.instances.at(i);
    // The design files' links are found from the folder the flow worked in.
    const InFolder inFolder(run->directory_, absoluteFolder(std::nullopt));
    page.record(run->results_.at(i), run->plan_.fileOf(planned), run->plan_.textOf(planned));
  }
  const std::string text = page.page();
  const std::string temporary = path + ".morvalen-tmp";
  {
    Descriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out) throw std::runtime_error("cannot write " + printable(path) + ": " + std::strerror(errno));
    if (!writeAll(out.get(), text)) {
      const int error = errno;
      ::unlink(temporary.c_str());
      throw std::runtime_error("cannot write " + printable(path) + ": " + std::strerror(error));
    }
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot write " + printable(path) + ": " + std::strerror(error));
  }
}

ReadFile readFile(const std::string& path) {
  LoadFaults faults;
  auto file = std::make_shared<ScannedFile>();
  file->label = printable(path);
  Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) throw RunRefused(file->label + ": cannot read: " + std::strerror(errno));
  if (!scanFile(in.get(), *file, [&](std::string line) { faults.problem(std::move(line)); }))
    throw RunRefused(faults.text());
  for (const InstanceText& instance : file->instances)
    if (!instance.isObject)
      throw RunRefused(instanceLabel(*file, instance) + ": not an instance description (a JSON object)");
  return file;
}

}  // namespace morvalen::python
