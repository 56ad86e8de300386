// SPDX-License-Identifier: Apache-2.0
#include "cli/modes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "common/catalogue.hpp"
#include "engine/engine.hpp"
#include "engine/plugin.hpp"
#include "explain/describe.hpp"
#include "explain/explain.hpp"
#include "explain/schema.hpp"
#include "history/history.hpp"
#include "history/stats.hpp"
#include "output/destination.hpp"
#include "output/progress.hpp"
#include "output/records.hpp"
#include "run/plugin_library.hpp"
#include "run/signals.hpp"
#include "system/descriptor.hpp"
#include "text/text.hpp"
#include "workers/plugin_probe.hpp"

namespace morvalen::synth {
namespace {

// The engine's sinks for the command line: the lines on standard error, above the progress line
// on a terminal. With the cache, each instance given to the flow gets a line saying why; unless
// -v, the lines of hits are held back while every instance so far was one, and a run whose every
// instance came from the cache prints only its summary.
class CommandLineSinks : public MessageSink, public ResultSink, public ProgressSink {
 public:
  // `records`: each instance told as a record on standard output instead of its lines.
  CommandLineSinks(Messages& messages, const Options& options, const Start& start)
      : messages_(messages),
        records_(options.format == Format::Json),
        directory_(options.directory.value_or("")),
        checking_(options.mode == Mode::Check),
        outputClosed_(start.standardOutputClosed),
        holding_(options.cache && !options.verbose && options.format != Format::Json) {}
  void problem(std::string line) override { messages_.problem(line); }
  void refused(const InstanceResult& result) override { tell(result); }
  void loaded() override { messages_.flushProblems(); }
  void note(const std::string& line) override {
    if (holding_ && line.find("nothing to synthesise: ") != std::string::npos) {
      held_.clear();
      messages_.note(line + " (-v shows their lines)");
      return;
    }
    showHeld();
    messages_.note(line);
  }
  void error(const std::string& line) override {
    showHeld();
    messages_.error(line);
  }
  void usageError(const std::string& line) override {
    morvalen::synth::usageError(messages_, line);
  }
  void take(InstanceResult&& result) override {
    if (holding_ && result.fromCache && result.outcome == Outcome::Synthesised &&
        result.cacheWarning.empty()) {
      held_.push_back(std::move(result));
      return;
    }
    showHeld();
    tell(result);
    if (records_ || result.whyAgain.empty() || result.outcome != Outcome::Synthesised) return;
    messages_.about(result, result.whyAgain == "first time"
                                ? std::string("synthesised for the first time")
                                : "synthesised again: " + result.whyAgain);
  }
  // The instances' names, for the progress line.
  void planned(const Plan& plan) {
    names_.clear();
    for (const PlannedInstance& planned : plan.instances) {
      const InstanceText& text = plan.textOf(planned);
      names_.emplace_back(text.hasName ? plan.fileOf(planned).nameOf(text) : "");
    }
  }

  void begin(size_t total) override { messages_.keepBelow(&progress_.emplace(total, names_)); }
  void end() override {
    messages_.keepBelow(nullptr);
    progress_.reset();
  }
  void started(size_t instance) override { progress_->started(instance); }
  void finished(const InstanceResult& result) override { progress_->finished(result); }
  void tick() override { progress_->tick(); }

 private:
  void tell(const InstanceResult& result) {
    if (!records_) {
      messages_.instance(result);
      return;
    }
    // One whole line each, as it comes: a reader follows the run.
    const std::string record = instanceRecord(result, directory_, checking_);
    if (outputClosed_ || !writeAll(STDOUT_FILENO, record))
      throw std::runtime_error(std::string("cannot write standard output: ") +
                               std::strerror(outputClosed_ ? EBADF : errno));
  }

  void showHeld() {
    holding_ = false;
    for (const InstanceResult& held : held_) tell(held);
    held_.clear();
  }

  Messages& messages_;
  const bool records_;
  const std::string directory_;
  const bool checking_;
  const bool outputClosed_;
  bool holding_;
  std::vector<InstanceResult> held_;
  std::vector<std::string> names_;
  std::optional<Progress> progress_;
};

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

// Two columns: names are padded to the longest plus two spaces. If the longest has 10 characters,
// a name of 4 gets 8 spaces. The first loop makes `width` at least every name's size, so the
// subtraction cannot wrap.
std::string registryText(const Registry& registry) {
  size_t width = 0;
  for (const auto& [className, entryName] : registry) width = std::max(width, className.size());
  std::string text;
  for (const auto& [className, entryName] : registry)
    text += className + std::string(width - className.size() + 2, ' ') + entryName + '\n';
  return text;
}

// --check and the synthesis, by the engine.
int runInstances(const Options& options, const Start& start, Messages& messages) {
  const bool checking = options.mode == Mode::Check;
  Settings settings;
  settings.kind = checking ? RunKind::Check : RunKind::Synthesis;
  settings.files = options.files;
  settings.strict = options.strict;
  settings.style = options.style;
  settings.plugin = options.plugin;
  settings.jobs = options.jobs;
  settings.timeout = options.timeout;
  settings.directory = options.directory;
  settings.shard = options.shard;
  settings.shardPlan = options.shardPlan;
  settings.memory = options.memory;
  settings.log = options.log;
  settings.writeOutput = !checking && !options.shard;
  settings.output = options.output;
  settings.report = options.report;
  settings.standardOutputClosed = start.standardOutputClosed;
  settings.standardOutputTaken = options.format == Format::Json;
  settings.signalsEndTheProcess = true;
  if (options.cache)
    settings.cache = CacheChoice{.folder = *options.cache,
                                 .maxSize = options.cacheMaxSize,
                                 .salt = options.cacheSalt.value_or("")};
  CommandLineSinks sinks(messages, options, start);
  Sinks to(sinks);
  to.results = &sinks;
  to.planned = [&sinks](const Plan& plan) { sinks.planned(plan); };
  if (!checking && Progress::wanted(options.quiet)) to.progress = &sinks;
  const Summary summary = run(settings, to);
  // SIGINT that stopped the work: exit 130; any other signal: its own end.
  if (summary.signal != 0 && !(summary.signal == SIGINT && summary.workStopped))
    endBySignal(summary.signal);
  return summary.status;
}

// --stats: the slowest and largest blocks of a --log or a history (the run's folder's, or the
// cache's).
int stats(const Options& options, const Start& start, Messages& messages) {
  const std::filesystem::path folder =
      options.cache ? *options.cache : options.directory.value_or(".");
  const std::string path = options.files.empty()
                               ? (folder / history::kFileName).lexically_normal().string()
                               : options.files.front();
  std::string text;
  try {
    text = history::statsOfFile(path);
  } catch (const std::runtime_error& error) {
    messages.error(error.what());
    return kUsageOrInputError;
  }
  Destination(options.output, start.standardOutputClosed).writeWhole(text);
  return kAllSynthesised;
}

// --list: the registry, read where a synthesis reads it, in a process of its own (a flow's
// library that crashes or waits as it loads costs that process); no entry point is called.
int list(const Options& options, const Start& start, Messages& messages,
         const std::string& pluginPath) {
  const std::optional<PluginFacts> probed = probeOrTell(
      pluginPath, ProbeOptions{.workerProgram = {}, .timeout = std::nullopt, .slow = {}},
      [&messages](const std::string& line) { messages.error(line); });
  if (!probed) return kUsageOrInputError;
  Destination(options.output, start.standardOutputClosed)
      .writeWhole(registryText(probed->registry));
  return kAllSynthesised;
}

}  // namespace

Start openClosedStandardDescriptors() {
  bool closed[3] = {};
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) < 0) {
      closed[fd] = true;
      const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened != fd) ::_exit(2);  // not even /dev/null: nothing can be reported
    }
  return {.standardOutputClosed = closed[1]};
}

// Used for options that main() could not parse and for destinations in conflict, so both end with
// the same hint and status 2.
int usageError(Messages& messages, const std::string& message) {
  messages.error(message);
  messages.error("Try 'morvalen-synth --help'.");
  return kUsageOrInputError;
}

int runMode(const Options& options, const Start& start, Messages& messages) {
  try {
    // The engine catches the signals for its runs; the other modes catch them here, for what
    // they write.
    std::optional<RunSignals> signals;
    if (options.mode != Mode::Check && options.mode != Mode::Synthesis) signals.emplace(true);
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
      case Mode::Stats:
        return stats(options, start, messages);
      case Mode::Check:
      case Mode::Synthesis:
        return runInstances(options, start, messages);
      case Mode::List:
        return list(options, start, messages, pluginPathOf(options.plugin));
    }
  } catch (const std::runtime_error& error) {
    messages.error(error.what());
  }
  return kUsageOrInputError;
}

}  // namespace morvalen::synth
