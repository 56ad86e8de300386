// SPDX-License-Identifier: Apache-2.0
#include "output/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "text/text.hpp"

namespace morvalen::synth {
namespace {

// Redrawn at most this often as instances start and end: a terminal is slower than a fast flow.
constexpr auto kRedraw = std::chrono::milliseconds(50);
constexpr size_t kDefaultWidth = 80;

// "0:05", "12:34", "1:02:03"
std::string clockText(Progress::Clock::duration duration) {
  // The cast cuts fractions off: 59.9 seconds show as 0:59.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  const auto twoDigits = [](long long value) {
    std::string digits(value < 10 ? "0" : "");  // not "0" + ...: a false -Wrestrict at -O3
    return digits += std::to_string(value);
  };
  // 3723 seconds give 1:02:03. Below an hour the minutes are not padded: 65 seconds give 1:05.
  if (seconds >= 3600)
    return std::to_string(seconds / 3600) + ':' + twoDigits(seconds / 60 % 60) + ':' +
           twoDigits(seconds % 60);
  return std::to_string(seconds / 60) + ':' + twoDigits(seconds % 60);
}

// Asked again at each draw, so a resized window is followed. A width of zero counts as unknown;
// the result is thus at least 1, and draw() can subtract 1 without wrapping round.
size_t terminalWidth() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultWidth;
}

}  // namespace

// An unset TERM is accepted; only "dumb" is turned down, as the line relies on an escape sequence
// to erase itself.
bool Progress::wanted(bool quiet) {
  const char* terminal = std::getenv("TERM");
  return !quiet && ::isatty(STDERR_FILENO) == 1 &&
         (terminal == nullptr || std::string_view(terminal) != "dumb");
}

Progress::Progress(size_t total, std::vector<std::string> names) : names_(std::move(names)) {
  counts_.total = total;
}

Progress::~Progress() { hide(); }

void Progress::started(size_t instance) {
  running_.emplace(instance, Clock::now());
  ++counts_.running;
  draw(false);
}

void Progress::finished(const InstanceResult& result) {
  running_.erase(result.instance);
  // The count is unsigned: a result for an instance not counted as running must not wrap it round.
  if (counts_.running > 0) --counts_.running;
  ++counts_.done;
  if (result.fromCache) ++counts_.cached;
  if (result.outcome != Outcome::Synthesised) ++counts_.failed;
  // The last result is drawn whatever the time since the last draw, so the final counts are not
  // lost to the limit.
  draw(counts_.done == counts_.total);
}

void Progress::tick() { draw(true); }

// Does nothing when no line is up, so it can be called before each message and again by the
// destructor. The return goes to the first column and the sequence erases from there to the end.
void Progress::hide() {
  if (!shown_) return;
  std::cerr << "\r\x1b[K";
  shown_ = false;
}

void Progress::show() { draw(true); }

std::string Progress::text(const Counts& counts, Clock::duration elapsed, size_t width) {
  std::string line = '[' + std::to_string(counts.done) + '/' + std::to_string(counts.total) + "] ";
  if (counts.cached > 0) line += std::to_string(counts.cached) + " cached, ";
  line += std::to_string(counts.running) + " running, " + std::to_string(counts.failed) +
          " failed, " + clockText(elapsed) + " elapsed";
  // At the pace of the instances synthesised so far, cache hits apart.
  const size_t synthesised = counts.done - counts.cached;
  // With 12 of 52 done, 2 of them cached, in 0:05, 10 were synthesised and 40 remain: 5 seconds
  // times 40/10 gives "about 0:20 left". With none synthesised there is no pace, and the division
  // would be by zero.
  if (synthesised > 0 && counts.done < counts.total)
    line +=
        ", about " +
        clockText(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(elapsed) *
            (static_cast<double>(counts.total - counts.done) / static_cast<double>(synthesised)))) +
        " left";
  if (!counts.longest.empty() && counts.running > 0)
    ((line += ", longest ") += counts.longest) += ' ' + clockText(counts.longestFor);
  // Cut from the end, so the counts at the front are the last to go.
  if (line.size() > width) line.resize(width);
  return line;
}

void Progress::draw(bool always) {
  const Clock::time_point now = Clock::now();
  // Skipped draws leave drawn_ alone: the interval runs from the last line written, and a steady
  // stream of events cannot put off the next one for ever.
  if (!always && now - drawn_ < kRedraw) return;
  drawn_ = now;
  // Cleared each time, or the name of an instance that has ended would stay in the line.
  counts_.longest.clear();
  const auto oldest =
      std::min_element(running_.begin(), running_.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  // The names may be missing, as the constructor's default is an empty list; the part about the
  // longest is then left out.
  if (oldest != running_.end() && oldest->first < names_.size()) {
    counts_.longest = printable(names_[oldest->first]);
    counts_.longestFor = now - oldest->second;
  }
  // One write: the line never shows half drawn. The last column stays free, so that no
  // terminal wraps the line.
  std::cerr << '\r' + text(counts_, now - start_, terminalWidth() - 1) + "\x1b[K";
  shown_ = true;
}

}  // namespace morvalen::synth
