// SPDX-License-Identifier: Apache-2.0
// A check or a synthesis for the Python package, through the engine (tools/engine): the
// command line's own run, with the results kept as data for the Python objects that show them.
#ifndef MORVALEN_PYTHON_MODULE_SESSION_HPP
#define MORVALEN_PYTHON_MODULE_SESSION_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/input.hpp"
#include "run/plan.hpp"
#include "run/result.hpp"

namespace morvalen::python {

using synth::InstanceResult;

// Arguments the run cannot take: nothing was checked or synthesised (the package's ValueError).
class RunRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The run stopped by an ending signal (SIGINT: Ctrl-C), its workers ended.
class RunStopped : public std::runtime_error {
 public:
  RunStopped(int stoppedBy, const std::string& what)
      : std::runtime_error(what), signal(stoppedBy) {}
  int signal;
};

// Files read as the command line reads its FILEs, never changed once read.
struct ReadFiles {
  std::vector<synth::ScannedFile> files;
};
using ReadFile = std::shared_ptr<ReadFiles>;

// What a run is given: a file read whole, its instances in order; or one JSON text each.
struct RunInput {
  ReadFile file;
  std::vector<std::string> texts;
};

struct SynthesisSettings {
  std::optional<unsigned> jobs;
  std::optional<std::string> cache;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> directory;  // where the flow works, as -C; the current folder if none
  bool strict = false;
  std::optional<std::string> plugin;    // as --plugin; the one installed beside the package if none
  std::optional<std::uint64_t> memory;  // as --memory; none: what is available when it starts
  std::optional<std::string> log;       // as --log: a line of JSON for the run and each instance
};

// Told of each instance that ends, in the order they end.
using ProgressTick = std::function<void(size_t done, size_t total, size_t failed)>;

// One run's instances and results, and what its page says of the run.
class Run {
 public:
  // The results, in the order of the instances given.
  const std::vector<InstanceResult>& results() const { return results_; }
  // An instance's text with what the write-back appended ("synth_info"), as the command line
  // writes it; the text as given when it was not synthesised.
  std::string writtenText(size_t instance) const;
  const std::string& directory() const { return directory_; }  // where the flow worked, absolute

  static Run check(const RunInput& input, bool strict);
  static Run synthesise(const RunInput& input, const SynthesisSettings& settings,
                        const ProgressTick& tick);

  // Writes the page --report writes for the results, each by its run and place, to `path`.
  // Throws std::runtime_error when it cannot be written.
  static void report(const std::vector<std::pair<const Run*, size_t>>& results,
                     const std::string& path);

 private:
  friend class Engine;

  std::shared_ptr<const std::vector<synth::ScannedFile>> files_;
  std::vector<synth::PlannedInstance> instances_;
  std::vector<InstanceResult> results_;
  std::string mode_;
  std::string plugin_;
  std::optional<std::string> flow_;
  std::string time_;
  std::string directory_;
};

// Reads a file. Throws RunRefused with the tool's lines when it cannot be read, is not JSON or
// holds a value that is not an object.
ReadFile readFile(const std::string& path);

// The plug-in and the worker program installed (or built) beside this module.
std::string defaultPlugin();
std::string defaultWorkerProgram();

}  // namespace morvalen::python

#endif
