// SPDX-License-Identifier: Apache-2.0
// What a run tells the history and the --log as its instances start and end: each flow call's
// time and peak memory, and with the cache each key's parts (and why a block ran again).
#ifndef MORVALEN_TOOLS_HISTORY_RUN_RECORD_HPP
#define MORVALEN_TOOLS_HISTORY_RUN_RECORD_HPP

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/history.hpp"
#include "history/job_log.hpp"
#include "run/plan.hpp"
#include "run/runner.hpp"

namespace morvalen::synth::history {

// The design name of each instance of the plan, as its instance name makes it ("" without one):
// what the history knows it by before it is synthesised.
std::vector<std::string> designNames(const Plan& plan);
// The instance name of each ("" without one).
std::vector<std::string> instanceNames(const Plan& plan);

// What the history expects of each instance of the plan: its last flow time, in seconds.
std::vector<std::optional<double>> expectedTimes(const History& history,
                                                 const std::vector<std::string>& designs);
std::vector<std::optional<std::uint64_t>> expectedPeaks(const History& history,
                                                        const std::vector<std::string>& designs);

struct RecordSettings {
  History* history = nullptr;  // learns each flow call
  JobLog* log = nullptr;       // a line per instance
  // With the cache: the run's parts of every key (the plug-in, flow, salt), and the key of an
  // instance, in hex, when it reads correctly.
  std::optional<KeyParts> runParts;
  std::function<std::optional<std::string>(size_t instance)> keyOf;
  RunObserver* next = nullptr;  // told everything too, after
};

class RunRecord : public RunObserver {
 public:
  RunRecord(const Plan& plan, RecordSettings settings);

  void started(size_t instance) override;
  void finished(const InstanceResult& result) override;
  void tick() override;

  // Why the instance was given to the flow again, with the cache; "" otherwise.
  const std::string& whyAgain(size_t instance) const { return why_[instance]; }
  // The first problem writing the history or the log, if any, for one warning.
  const std::string& problem() const { return problem_; }

 private:
  void note(std::string problem);

  const Plan& plan_;
  RecordSettings settings_;
  std::vector<std::string> designs_;
  std::vector<std::string> names_;
  std::vector<std::chrono::system_clock::time_point> starts_;
  std::vector<std::string> why_;
  std::string problem_;
};

// Whether the flow was called for a result (not from the cache, not refused before it).
bool calledTheFlow(const InstanceResult& result);

}  // namespace morvalen::synth::history

#endif
