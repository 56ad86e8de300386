// SPDX-License-Identifier: Apache-2.0
// The end of a benchmark run: the figures the performance targets are stated in (ns per call,
// call/parse and call/copy), computed from the medians of the same run.
#ifndef MORVALEN_BENCH_SUMMARY_HPP
#define MORVALEN_BENCH_SUMMARY_HPP

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

namespace morvalen::bench {

// The measurements of one case, appended to the case's name.
inline constexpr std::string_view kParse = "/parse";                  // floor (a)
inline constexpr std::string_view kCall = "/call";                    // (b), counters call_ns, copy_ns
inline constexpr std::string_view kCoefficientsCopy = "/coeffs_copy";  // floor (c)
inline constexpr std::string_view kLoadEmpty = "load/empty_library";
inline constexpr std::string_view kLoadPlugin = "load/plugin";

enum class Target {
  None,
  AtMostHalfParse,        // call <= 0.5 x parse
  AtMostOneAndHalfCopy,   // call <= 1.5 x one copy of the "Coeffs" text
};

struct SummaryCase {
  std::string name;
  size_t coefficients = 0;  // 0: no "Coeffs" entry
  Target target = Target::None;
  bool scaling = false;     // a point of the FIR scaling series
};

// Google Benchmark's console output, then the summary tables. It prints targets as met or missed
// but never fails on a time; it fails the run only when a benchmark reported an error.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter(std::vector<SummaryCase> cases, bool color);

  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

  bool failed() const { return failed_; }

 private:
  struct Figure {
    double ns = 0;
    bool median = false;
  };

  // Nanoseconds of the measurement, or a negative number when it did not run.
  double ns(const std::string& name) const;
  double counter(const std::string& name, const char* counterName) const;
  bool ran(const SummaryCase& row) const;
  // The call alone: the median difference between a copy with the call and a copy.
  double callNs(const SummaryCase& row) const;

  void printCases() const;
  void printScaling() const;
  void printLoad() const;

  std::vector<SummaryCase> cases_;
  std::map<std::string, Figure> figures_;
  std::map<std::string, benchmark::UserCounters> counters_;
  bool failed_ = false;
  bool medians_ = false;
};

}  // namespace morvalen::bench

#endif
