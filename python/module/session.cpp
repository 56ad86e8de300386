// SPDX-License-Identifier: Apache-2.0
#include "session.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "engine/engine.hpp"
#include "report/report.hpp"
#include "system/descriptor.hpp"
#include "text/text.hpp"
#include "workers/pool.hpp"

namespace morvalen::python {

using namespace morvalen::synth;

namespace {

// The lines of a run that did not get to its work, for the one error the package raises.
class Lines : public MessageSink {
 public:
  void problem(std::string line) override { add(std::move(line)); }
  void refused(const InstanceResult& result) override { add(result.label + ": " + result.reason); }
  void loaded() override {}
  void note(const std::string&) override {}
  void error(const std::string& line) override {
    if (!line.starts_with("warning: ")) add(line);  // a cache's warnings are on the results
  }
  void usageError(const std::string& line) override { add(line); }
  const std::string& text() const { return text_; }

 private:
  void add(std::string line) {
    // The break goes between lines and not after the last, so two lines read "a\nb" in the
    // exception's message.
    if (!text_.empty()) text_ += '\n';
    text_ += line;
  }
  std::string text_;
};

// The label of instance i given as a text: its name, or its place when it has none.
std::string labelOf(const Plan& plan, size_t i) {
  const PlannedInstance& planned = plan.instances[i];
  const InstanceText& instance = plan.textOf(planned);
  if (instance.hasName) return printable(plan.fileOf(planned).nameOf(instance));
  std::string place(1, '[');  // appended, not summed: GCC 12 warns falsely of a sum (-Wrestrict)
  (place += std::to_string(i)) += ']';
  // Places count from zero: the third text, if it has no name, is "[2]".
  return place;
}

// Each instance that ends, to the front end's function.
class Ticks : public ProgressSink {
 public:
  explicit Ticks(const ProgressTick& tick) : tick_(tick) {}
  void begin(size_t total) override { total_ = total; }
  void end() override {}
  void started(size_t) override {}
  void finished(const InstanceResult& result) override {
    ++done_;
    // An instance with any other outcome counts as done and as failed: after three ended with one
    // of them failed, the function is told (3, total, 1).
    if (result.outcome != Outcome::Synthesised) ++failed_;
    tick_(done_, total_, failed_);
  }
  void tick() override {}

 private:
  // Held by reference, so the function must outlive this sink; go() keeps the sink no longer than
  // its own call.
  const ProgressTick& tick_;
  size_t total_ = 0;
  size_t done_ = 0;
  size_t failed_ = 0;
};

// Gives one spelling for a folder, since report() compares folders as strings. With /work as the
// current folder, "a/../b/" becomes "/work/b/" and then "/work/b", and no folder at all becomes
// "/work". The root keeps its slash. Links are not resolved, as the normalising is lexical only.
std::string absoluteFolder(const std::optional<std::string>& folder) {
  std::error_code error;
  const std::filesystem::path path =
      std::filesystem::absolute(folder.value_or("."), error).lexically_normal();
  if (error) throw std::runtime_error("cannot tell the current folder: " + error.message());
  std::string text = path.string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Where this module's file is.
std::filesystem::path moduleFolder() {
  // Looks up the address of this very function, which yields the shared object holding it rather
  // than the Python interpreter's program.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&moduleFolder), &info) == 0 ||
      info.dli_fname == nullptr)
    throw std::runtime_error("cannot locate the morvalen module");
  return std::filesystem::absolute(info.dli_fname).parent_path();
}

}  // namespace

// Runs settings through the engine into a Run, keeping what the results need once it returned.
class Engine : public ResultSink {
 public:
  Engine(Run& run, const RunInput& input) : run_(run), input_(input) {}

  // Results are stored as they arrive, while writtenText() and report() use one index for both
  // instances_ and results_, so they must arrive in the order of the plan.
  void take(InstanceResult&& result) override {
    if (!input_.file) result.label = labelOf(*plan_, result.instance);
    run_.results_.push_back(std::move(result));
  }

  void go(Settings& settings, const ProgressTick& tick) {
    // A file already read is lent to the engine by pointer, so the input must stay alive until the
    // run returns.
    if (input_.file)
      settings.scanned = &input_.file->files;
    else
      settings.texts = input_.texts;
    Lines lines;
    Sinks sinks(lines);
    sinks.results = this;
    // Declared outside the condition because sinks.progress points into it until the run returns.
    // With an empty function, as check() passes, no progress sink is set.
    std::optional<Ticks> ticks;
    if (tick) sinks.progress = &ticks.emplace(tick);
    sinks.planned = [this](const Plan& plan) {
      // take() reads labels through this pointer for instances given as texts, so the plan has to
      // be announced before the first result and outlast the last one.
      plan_ = &plan;
      run_.instances_ = plan.instances;
      run_.results_.reserve(plan.instances.size());
      // With a file, the pointer shares ownership of the whole ReadFiles but points at its files
      // member, so nothing is copied and the bytes live as long as the Run. With texts, the files
      // belong to the plan, so the Run takes a copy to keep.
      if (input_.file) {
        run_.files_ =
            std::shared_ptr<const std::vector<ScannedFile>>(input_.file, &input_.file->files);
      } else {
        run_.files_ = std::make_shared<const std::vector<ScannedFile>>(plan.files);
      }
    };
    run_.time_ = utcNow();
    const Summary summary = synth::run(settings, sinks);
    run_.flow_ = summary.flowLibrary;
    // Thrown before check() or synthesise() can return its Run, so the results gathered so far go
    // with it. Instances that merely failed do not throw: they are told by their own results.
    if (summary.signal != 0)
      throw RunStopped(summary.signal, "stopped: " + std::to_string(summary.done) + " of " +
                                           std::to_string(summary.total) + " instances done");
    if (summary.status == kUsageOrInputError) throw RunRefused(lines.text());
  }

 private:
  Run& run_;
  const RunInput& input_;
  const Plan* plan_ = nullptr;
};

std::string defaultPlugin() {
  return (moduleFolder() / MORVALEN_PLUGIN_FROM_MODULE).lexically_normal().string();
}

// The environment variable wins over the installed program; set but empty, it counts as unset.
std::string defaultWorkerProgram() {
  if (const char* given = std::getenv("MORVALEN_SYNTH_WORKER"); given != nullptr && *given != '\0')
    return given;
  return (moduleFolder() / MORVALEN_WORKER_FROM_MODULE).lexically_normal().string();
}

// Splices what was written into the original bytes at insertAt. With begin 10, insertAt 40 and end
// 42, the text is 30 bytes of the original, the addition, then the last 2 bytes. A place out of
// range throws std::out_of_range.
std::string Run::writtenText(size_t i) const {
  const PlannedInstance& planned = instances_.at(i);
  const ScannedFile& file = (*files_)[planned.file];
  const InstanceText& instance = file.instances[planned.index];
  std::string text(file.bytes, instance.begin, instance.insertAt - instance.begin);
  text += results_.at(i).written;
  text.append(file.bytes, instance.insertAt, instance.end - instance.insertAt);
  return text;
}

Run Run::check(const RunInput& input, bool strict) {
  Run run;
  run.mode_ = "check";
  run.plugin_ = "none: --check loads no plug-in";
  run.directory_ = absoluteFolder(std::nullopt);
  Settings settings;
  settings.kind = RunKind::Check;
  settings.strict = strict;
  settings.checkThreads = processorsAvailable();
  Engine(run, input).go(settings, nullptr);
  return run;
}

Run Run::synthesise(const RunInput& input, const SynthesisSettings& given,
                    const ProgressTick& tick) {
  Run run;
  run.mode_ = "synthesis";
  run.plugin_ = given.plugin ? *given.plugin : defaultPlugin();
  run.directory_ = absoluteFolder(given.directory);
  Settings settings;
  settings.kind = RunKind::Synthesis;
  settings.strict = given.strict;
  // The resolved path, so the plug-in the page names is the one the engine was given.
  settings.plugin = run.plugin_;
  settings.jobs = given.jobs;
  settings.timeout = given.timeout;
  settings.directory = given.directory;
  settings.workerProgram = defaultWorkerProgram();
  settings.memory = given.memory;
  settings.log = given.log;
  if (given.cache)
    settings.cache = CacheChoice{.folder = *given.cache, .maxSize = std::nullopt, .salt = ""};
  Engine(run, input).go(settings, tick);
  return run;
}

void Run::report(const std::vector<std::pair<const Run*, size_t>>& results,
                 const std::string& path) {
  if (results.empty()) throw RunRefused("no results to report");
  const Run& first = *results.front().first;
  // Checked for all results before anything is written, because the page states a single folder,
  // taken from the first result's run like its other facts.
  for (const auto& [run, i] : results)
    if (run->directory_ != first.directory_)
      throw RunRefused("the results of runs in different folders (" + printable(first.directory_) +
                       ", " + printable(run->directory_) + ") go on pages of their own");
  ReportPage page(RunFacts{.mode = first.mode_,
                           .version = MORVALEN_VERSION,
                           .time = first.time_,
                           .plugin = first.plugin_,
                           .flow = first.flow_,
                           .directory = first.directory_},
                  path);
  for (const auto& [run, i] : results) {
    const PlannedInstance& planned = run->instances_.at(i);
    const ScannedFile& file = (*run->files_)[planned.file];
    page.record(run->results_.at(i), file, file.instances[planned.index]);
  }
  const std::string text = page.page();
  // Written beside the target and renamed over it, so a reader finds the old page or the whole new
  // one, and a failed write leaves the old page in place.
  const std::string temporary = path + ".morvalen-tmp";
  // Takes the error by value: errno is read before unlink can change it.
  const auto fail = [&](int error) {
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot write " + printable(path) + ": " + std::strerror(error));
  };
  {
    Descriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out)
      throw std::runtime_error("cannot write " + printable(path) + ": " + std::strerror(errno));
    // Closing is checked too, since some write errors are reported only then.
    if (!writeAll(out.get(), text) || !out.close()) fail(errno);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail(errno);
}

ReadFile readFile(const std::string& path) {
  Lines lines;
  auto read = std::make_shared<ReadFiles>();
  read->files.resize(1);
  ScannedFile& file = read->files.front();
  // Set before opening, as the error messages start with it.
  file.label = printable(path);
  Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) throw RunRefused(file.label + ": cannot read: " + std::strerror(errno));
  if (!scanFile(in.get(), file, [&](std::string line) { lines.problem(std::move(line)); }))
    throw RunRefused(lines.text());
  for (const InstanceText& instance : file.instances)
    if (!instance.isObject)
      throw RunRefused(instanceLabel(file, instance) +
                       ": not an instance description (a JSON object)");
  return read;
}

}  // namespace morvalen::python
