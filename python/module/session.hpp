// SPDX-License-Identifier: Apache-2.0
// A check or a synthesis of instances given as JSON texts, for the Python package: the tool's
// own plan, tasks, executors and page, with the run's results kept as data.
#ifndef MORVALEN_PYTHON_MODULE_SESSION_HPP
#define MORVALEN_PYTHON_MODULE_SESSION_HPP

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "report/report.hpp"
#include "run/plan.hpp"
#include "run/result.hpp"

namespace morvalen::python {

using synth::InstanceResult;
using synth::Plan;

// Arguments the run cannot take: nothing was checked or synthesised (the package's ValueError).
class RunRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The run stopped by a signal (SIGINT: Ctrl-C), after its workers ended.
class RunStopped : public std::runtime_error {
 public:
  RunStopped(int stoppedBy, const std::string& what) : std::runtime_error(what), signal(stoppedBy) {}
  int signal;
};

struct SynthesisSettings {
  std::optional<unsigned> jobs;
  std::optional<std::string> cache;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> directory;  // where the flow works, as -C; the current folder if none
  bool strict = false;
  std::optional<std::string> plugin;  // as --plugin; the one installed beside the package if none
};

// Told of each instance that ends, in the order they end: done, of total.
using ProgressTick = std::function<void(size_t done, size_t total, size_t failed)>;

// A file as the command line reads it: its bytes, texts and instances, each an object.
using ReadFile = std::shared_ptr<synth::ScannedFile>;  // never changed once read

// What a run is given: a file read whole, in order, or one JSON text per instance.
struct RunInput {
  ReadFile file;
  std::vector<std::string> texts;
};

// One run's instances, results and facts, as the page needs them.
class Run {
 public:
  // The results, in the order of the texts given.
  const std::vector<InstanceResult>& results() const { return results_; }
  // An instance's text with what the flow's write-back appended ("synth_info"), as the
  // command line writes it; the text as given when it was not synthesised.
  std::string writtenText(size_t instance) const;
  // The folder the flow worked in, absolute.
  const std::string& directory() const { return directory_; }
  bool checking() const { return checking_; }

  static Run check(const RunInput& input, bool strict);
  static Run synthesise(const RunInput& input, const SynthesisSettings& settings,
                        const ProgressTick& tick);

  // Writes the page --report writes for the runs' results to `path`, each result by its run and
  // place. Throws std::runtime_error when it cannot be written.
  static void report(const std::vector<std::pair<const Run*, size_t>>& results,
                     const std::string& path);

 private:
  Plan plan_;
  std::vector<InstanceResult> results_;
  synth::RunFacts facts_;
  std::string directory_;
  bool checking_ = false;
};

// A file read as the command line reads its FILEs. Throws RunRefused with the tool's lines when
// it cannot be read, is not JSON or holds a value that is not an object.
ReadFile readFile(const std::string& path);

// The plug-in installed (or built) beside this module.
std::string defaultPlugin();

}  // namespace morvalen::python

#endif
