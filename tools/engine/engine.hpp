// SPDX-License-Identifier: Apache-2.0
// The run as a library, with one entry: run(settings, sinks) -> Summary. The command line and
// the Python package are two front ends on it.
//
// Each block's last flow time and peak memory, and with the cache the parts of its last key,
// are kept by its design name in the history (history/history.hpp): in the cache's folder with a
// cache, else in the flow's (Settings::directory). The blocks known to take longest start first,
// the blocks running at once are expected to fit in Settings::memory, and a result the flow
// made with the cache says why the cache did not have it (InstanceResult::whyAgain).
//
// A run reads and checks every instance before any work (a fault anywhere: no work at all),
// then checks each one here or synthesises each one in worker processes (through the cache
// when asked), hands each result, in input order, to the front end's sinks with every message
// line and the progress, writes the outputs asked for, and answers the summary. It writes
// nothing on the standard streams but the output asked for, ends no process (unless asked to,
// see Settings::signalsEndTheProcess), never changes the working directory (the flow works in
// Settings::directory), and leaves the caller's signal handlers and mask as it found them.
#ifndef MORVALEN_TOOLS_ENGINE_ENGINE_HPP
#define MORVALEN_TOOLS_ENGINE_ENGINE_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run/piece.hpp"
#include "run/plan.hpp"
#include "run/result.hpp"
#include "run/runner.hpp"

namespace morvalen::synth {

// The command line's exit status for a run; also Summary::status.
enum ExitStatus : int {
  kAllSynthesised = 0,     // every instance synthesised (or, checking, read correctly)
  kSomeFailed = 1,         // at least one was not
  kUsageOrInputError = 2,  // nothing was worked on (or the output could not be written)
  kInterrupted = 130,      // stopped by SIGINT; 128 + N for another ending signal N
};

enum class RunKind {
  Check,      // each instance through the tables compiled in: no plug-in, no flow, no JSON
  Synthesis,  // each instance through the plug-in and its flow, in worker processes
};

// The result cache in front of the flow (a synthesis only).
struct CacheChoice {
  std::string folder;                    // made if missing
  std::optional<std::uint64_t> maxSize;  // none: the cache's default (5 GiB)
  std::string salt;                      // added to every key
};

// What to run: data only, as the options of the command line or the arguments of a Python call
// give it.
struct Settings {
  RunKind kind = RunKind::Synthesis;
  // The instances: every FILE's ("-": standard input, once), in order; or, when `texts` is not
  // empty, those texts, one instance (a JSON object) each, as a file labelled "instances".
  std::vector<std::string> files;
  std::vector<std::string> texts;
  // Or, when given, files already read whole (the Python package's load()), in place of both.
  const std::vector<ScannedFile>* scanned = nullptr;
  bool strict = false;                         // a warning counts as an error
  OutputStyle style = OutputStyle::AsWritten;  // of each result's `written` piece

  // A check only: the threads its instances are checked on (the results still in input order).
  unsigned checkThreads = 1;

  // A synthesis only:
  std::optional<std::string> plugin;  // the plug-in's file; none: the one beside the executable
  std::optional<unsigned> jobs;       // workers at most; none: one per processor available
  std::optional<std::chrono::milliseconds> timeout;  // for each instance; none: no limit
  // Where the flow works (-C: its design files, morvalen-logs/), as given: relative to the
  // current folder, as every path of the settings; none: the current folder.
  std::optional<std::string> directory;
  std::string workerProgram;  // the worker program; empty: the one installed
  std::optional<CacheChoice> cache;
  std::optional<Shard> shard;  // only this share of the instances
  // With a shard: the file of the expected times its shares are split by, written from the
  // history by the first shard that finds it missing; none: the shares are split by place.
  std::optional<std::string> shardPlan;
  // The memory the instances running at once are expected to take together at most (each as
  // its last peak, kept in the history); none: what is available when the run starts.
  std::optional<std::uint64_t> memory;
  std::optional<std::string> log;  // a line of JSON appended for the run and each instance

  // The outputs: the JSON written back (to `output`, standard output when none), and the page.
  // Each destination is checked against the inputs and each other before any work, written to
  // a temporary file and renamed into place with the other only when the run ends unstopped.
  // The JSON is written only when `writeOutput`; it then takes each result's `written`.
  bool writeOutput = false;
  std::optional<std::string> output;
  std::optional<std::string> report;
  bool standardOutputClosed = false;  // the process started with it closed: writing it fails
  // The front end writes on standard output itself (--format json's records): the JSON may not
  // go there (a usage error).
  bool standardOutputTaken = false;

  // What an ending signal (SIGINT, SIGTERM, ...: see run/signals.hpp) does while the run is not
  // at a synthesis's work (reading, probing the plug-in, checking, writing): false: it stops the
  // run at its next step; true (the command line): it ends the process as the signal's default
  // would, the run's temporary files removed and its processes killed first. During a
  // synthesis's work it stops the run: the instances under way get a second to finish, and a
  // second signal cuts that second short.
  bool signalsEndTheProcess = false;
};

// The lines a run has to say, worded by the run; the front end shows or keeps them (the command
// line: on standard error, "morvalen-synth: " before a line about the run). Every call comes
// from the thread that called run().
class MessageSink : public LoadObserver {
 public:
  // From LoadObserver: problem(line), a fault of the input not about one instance;
  // refused(result), an instance refused before any work; loaded(), every fault of loading told.
  virtual void note(const std::string& line) = 0;   // for a person: the summary line
  virtual void error(const std::string& line) = 0;  // always: a fault, a warning, why it stopped
  // Settings that cannot be run together (two destinations that are one file): no work done.
  virtual void usageError(const std::string& line) = 0;
};

// The progress of a synthesis's work, as it happens (RunObserver: started, finished, tick).
class ProgressSink : public RunObserver {
 public:
  virtual void begin(size_t total) = 0;  // the work begins, of `total` instances
  virtual void end() = 0;                // the work ended, done or stopped; before the summary line
};

struct Sinks {
  explicit Sinks(MessageSink& to) : messages(to) {}
  MessageSink& messages;
  ResultSink* results = nullptr;     // each result, in input order (label, outcome, reason, ...)
  ProgressSink* progress = nullptr;  // a synthesis's only
  // The plan, once loaded: it lives until run() returns (the texts the results are of).
  std::function<void(const Plan& plan)> planned;
};

struct Summary {
  size_t total = 0;      // instances of the run (of its share, with a shard)
  size_t done = 0;       // those worked on: fewer than total when stopped
  size_t succeeded = 0;  // synthesised, or read correctly
  size_t fromCache = 0;  // results the cache gave, with no flow call
  int signal = 0;        // the ending signal that stopped the run; 0: none did
  // The signal stopped the work, and the last message line said so; otherwise it came between
  // the run's steps, and nothing was said.
  bool workStopped = false;
  int status = kUsageOrInputError;         // ExitStatus: what the command line exits with
  std::optional<std::string> flowLibrary;  // the flow the plug-in loaded (a synthesis), if known
};

// Runs what `settings` asks, telling `sinks` as it goes. Throws std::bad_alloc when memory runs
// out (the temporary files removed and the workers ended first); every other fault is a message
// line and a status of kUsageOrInputError.
Summary run(const Settings& settings, const Sinks& sinks);

}  // namespace morvalen::synth

#endif
