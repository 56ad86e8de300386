// SPDX-License-Identifier: Apache-2.0
#include "history/run_record.hpp"

#include "common/description.hpp"
#include "history/key_parts.hpp"

namespace morvalen::synth::history {

// Turns what a run reports about its instances into history records and log lines, and reads
// earlier records back. RunRecord builds its design and instance names from the plan once, so its
// vectors all share the plan's instance index. The start event stamps the clock; the end event
// combines that stamp with the result and the design's previous record, writes to the history and
// the log, and then passes the event on.
std::vector<std::string> designNames(const Plan& plan) {
  std::vector<std::string> designs;
  designs.reserve(plan.instances.size());
  for (const PlannedInstance& planned : plan.instances) {
    const InstanceText& text = plan.textOf(planned);
    designs.push_back(text.hasName ? designNameFrom(plan.fileOf(planned).nameOf(text)) : "");
  }
  return designs;
}

std::vector<std::string> instanceNames(const Plan& plan) {
  std::vector<std::string> names;
  names.reserve(plan.instances.size());
  for (const PlannedInstance& planned : plan.instances) {
    const InstanceText& text = plan.textOf(planned);
    names.emplace_back(text.hasName ? plan.fileOf(planned).nameOf(text) : "");
  }
  return names;
}

std::vector<std::optional<double>> expectedTimes(const History& history,
                                                 const std::vector<std::string>& designs) {
  std::vector<std::optional<double>> times;
  for (const std::string& design : designs) {
    // A design without a name is not looked up, but still gets an empty entry, so places keep
    // matching the plan's instances.
    const Record* record = design.empty() ? nullptr : history.find(design);
    times.push_back(record != nullptr ? record->seconds : std::nullopt);
  }
  return times;
}

std::vector<std::optional<std::uint64_t>> expectedPeaks(const History& history,
                                                        const std::vector<std::string>& designs) {
  std::vector<std::optional<std::uint64_t>> peaks;
  for (const std::string& design : designs) {
    const Record* record = design.empty() ? nullptr : history.find(design);
    peaks.push_back(record != nullptr ? record->peak : std::nullopt);
  }
  return peaks;
}

bool calledTheFlow(const InstanceResult& result) {
  if (result.fromCache) return false;
  // There is no default: a cause that is not listed falls through to the final false.
  switch (result.cause) {
    case Cause::None:
    case Cause::Flow:
    case Cause::EntryPoint:
    case Cause::WorkerEnded:
    case Cause::TimedOut:
      // These causes alone do not prove a call; the outcome must also be a synthesis or a failure.
      return result.outcome == Outcome::Synthesised || result.outcome == Outcome::Failed;
    case Cause::Input:
    case Cause::Description:
    case Cause::PluginDisagrees:
      break;
  }
  return false;
}

// The plan is held by reference and must outlive this object. Start times begin at the clock's
// epoch, which later means "never started".
RunRecord::RunRecord(const Plan& plan, RecordSettings settings)
    : plan_(plan),
      settings_(std::move(settings)),
      designs_(designNames(plan)),
      names_(instanceNames(plan)),
      starts_(plan.instances.size()),
      why_(plan.instances.size()) {}

void RunRecord::note(std::string problem) {
  // Keeps the first problem only; an empty one changes nothing, so callers can pass on a write's
  // result without testing it.
  if (problem_.empty()) problem_ = std::move(problem);
}

void RunRecord::started(size_t instance) {
  starts_[instance] = std::chrono::system_clock::now();
  if (settings_.next != nullptr) settings_.next->started(instance);
}

void RunRecord::finished(const InstanceResult& result) {
  const auto end = std::chrono::system_clock::now();
  const size_t instance = result.instance;
  const std::string& design = designs_[instance];
  std::optional<std::string> key;
  if (settings_.keyOf) key = settings_.keyOf(instance);
  if (settings_.history != nullptr && !design.empty()) {
    Record record;
    const bool flow = calledTheFlow(result);
    if (flow) {
      record.seconds = std::chrono::duration<double>(result.elapsed).count();
      record.peak = result.peakMemory;
    }
    if (settings_.runParts && (flow || result.fromCache)) {
      // A copy, since the run's parts are shared by all instances and each adds its own entries.
      KeyParts parts = *settings_.runParts;
      if (readEntries(plan_, plan_.instances[instance], parts)) {
        parts.stored = result.outcome == Outcome::Synthesised && result.cacheWarning.empty();
        // Looked up before the new record is added, so the comparison is with the earlier key.
        const Record* previous = settings_.history->find(design);
        const KeyParts* last = previous != nullptr && previous->key ? &*previous->key : nullptr;
        if (flow) why_[instance] = history::whyAgain(last, parts);
        // The key is stored only when it differs from the last one, so a cache hit with the same
        // parts leaves the record empty and nothing is added.
        if (last == nullptr || *last != parts) record.key = std::move(parts);
      }
    }
    if (record.seconds || record.peak || record.key) note(settings_.history->add(design, record));
  }
  if (settings_.log != nullptr) {
    // Without a start event the job begins and ends at the same moment, rather than at the epoch.
    const JobTimes times{
        starts_[instance] == std::chrono::system_clock::time_point{} ? end : starts_[instance],
        end};
    note(settings_.log->instance(result, names_[instance], design, times, key));
  }
  if (settings_.next != nullptr) settings_.next->finished(result);
}

void RunRecord::tick() {
  if (settings_.next != nullptr) settings_.next->tick();
}

}  // namespace morvalen::synth::history
