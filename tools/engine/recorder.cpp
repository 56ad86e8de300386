// SPDX-License-Identifier: Apache-2.0
#include "engine/recorder.hpp"

#include <utility>

#include "output/messages.hpp"

namespace morvalen::synth {

// Completes each result with its reason and place, counts it, shows it to the page and the pieces,
// and last moves it into the front end's sink. The counts kept on the way feed cacheSummary, which
// belongs after the last result.
void Recorder::take(InstanceResult&& result) {
  if (record_ != nullptr) result.whyAgain = record_->whyAgain(result.instance);
  if (result.fromCache) ++hits_;
  if (result.outcome == Outcome::Synthesised && !result.inCache) ++notKept_;
  const PlannedInstance& planned = plan_.instances[result.instance];
  result.place = placeOf(plan_.fileOf(planned), plan_.textOf(planned));
  if (page_ != nullptr) page_->record(result, plan_.fileOf(planned), plan_.textOf(planned));
  if (pieces_ != nullptr) pieces_->add(result.written);
  std::string warning;
  // Worded before the move below, after which the result can no longer be read.
  if (!result.cacheWarning.empty()) (warning = "warning: ") += result.cacheWarning;
  if (sinks_.results != nullptr) sinks_.results->take(std::move(result));
  if (!warning.empty() && ++cacheWarnings_ <= Messages::kShownProblems)
    sinks_.messages.error(warning);
}

std::string Recorder::cacheSummary(size_t done) const {
  if (cacheWarnings_ > Messages::kShownProblems) {
    std::string more = "... and ";
    (more += std::to_string(cacheWarnings_ - Messages::kShownProblems)) +=
        " more warnings about the cache";
    sinks_.messages.error(more);
  }
  // The subtraction is unsigned, so `done` must be at least the hits: 5 done with 3 hits gives 2
  // misses.
  const size_t misses = done - hits_;
  std::string summary = "; cache: ";
  (summary += std::to_string(hits_)) += hits_ == 1 ? " hit, " : " hits, ";
  return (summary += std::to_string(misses)) += misses == 1 ? " miss" : " misses";
}

}  // namespace morvalen::synth
