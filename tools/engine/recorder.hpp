// SPDX-License-Identifier: Apache-2.0
// The run's own sink of results, between the executor and the front end's.
#ifndef MORVALEN_TOOLS_ENGINE_RECORDER_HPP
#define MORVALEN_TOOLS_ENGINE_RECORDER_HPP

#include <cstddef>
#include <string>

#include "engine/engine.hpp"
#include "history/run_record.hpp"
#include "output/render.hpp"
#include "report/report.hpp"
#include "run/plan.hpp"
#include "run/runner.hpp"

namespace morvalen::synth {

// Each result in order: its row on the page, its piece of the output, the front end's sink; and
// the cache's warnings, a bounded number of them.
class Recorder : public ResultSink {
 public:
  Recorder(const Plan& plan, const Sinks& sinks, ReportPage* page, RenderedPieces* pieces,
           const history::RunRecord* record)
      : plan_(plan), sinks_(sinks), page_(page), pieces_(pieces), record_(record) {}

  void take(InstanceResult&& result) override;

  size_t hits() const { return hits_; }
  size_t notKept() const { return notKept_; }  // synthesised, yet not in the cache

  // "; cache: 3 hits, 2 misses", after the line of the warnings not shown.
  std::string cacheSummary(size_t done) const;

 private:
  const Plan& plan_;
  const Sinks& sinks_;
  ReportPage* page_;
  RenderedPieces* pieces_;
  const history::RunRecord* record_;
  size_t hits_ = 0;
  size_t notKept_ = 0;
  size_t cacheWarnings_ = 0;
};

}  // namespace morvalen::synth

#endif
