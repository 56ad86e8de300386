// SPDX-License-Identifier: Apache-2.0
// The progress of a synthesis as a person at a terminal sees it: one line on standard error,
// rewritten in place below the message lines, as ninja does; never on a pipe or a file.
#ifndef MORVALEN_TOOLS_OUTPUT_PROGRESS_HPP
#define MORVALEN_TOOLS_OUTPUT_PROGRESS_HPP

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "output/messages.hpp"
#include "run/runner.hpp"

namespace morvalen::synth {

// "[12/64] 8 running, 1 failed, 0:05 elapsed, about 0:21 left, longest rx::fir 0:04", cut to
// the terminal's width; "N cached, " comes after the count once results come from a cache
// (their time is not counted in the estimate); the last part names what has been running
// longest, by its instance name.
class Progress : public RunObserver, public StatusLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Whether standard error is a terminal that can rewrite a line, and the run is not quiet.
  static bool wanted(bool quiet);

  // `names`: each instance's, by its place in the plan.
  explicit Progress(size_t total, std::vector<std::string> names = {});
  ~Progress() override;  // the line erased

  void started(size_t instance) override;
  void finished(const InstanceResult& result) override;
  void tick() override;
  void hide() override;
  void show() override;

  struct Counts {
    size_t total = 0, done = 0, running = 0, failed = 0, cached = 0;
    std::string longest;  // the name of what has been running longest, if any
    Clock::duration longestFor{};
  };
  // The line for `counts` after `elapsed`, at most `width` columns wide.
  static std::string text(const Counts& counts, Clock::duration elapsed, size_t width);

 private:
  void draw(bool always);

  Counts counts_;
  std::vector<std::string> names_;
  std::map<size_t, Clock::time_point> running_;  // since when
  Clock::time_point start_ = Clock::now();
  Clock::time_point drawn_{};
  bool shown_ = false;
};

}  // namespace morvalen::synth

#endif
