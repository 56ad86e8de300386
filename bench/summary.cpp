// SPDX-License-Identifier: Apache-2.0
#include "summary.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ostream>
#include <utility>

namespace morvalen::bench {

namespace {

// One formatted line on the reporter's stream.
[[gnu::format(printf, 2, 3)]] void line(std::ostream& out, const char* format, ...) {
  // vsnprintf cuts a longer line to 511 characters and the terminator rather than writing past the
  // array.
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  out << text << '\n';
}

// The result must equal the name registerCase() gave the benchmark, such as "DdsMixer/call",
// because it is the key into figures_ and counters_.
std::string withSuffix(const std::string& name, std::string_view suffix) {
  return name + std::string(suffix);
}

// A ratio, or "-" when either side did not run.
std::string ratio(double numerator, double denominator) {
  // Lookups report a missing measurement as -1. A zero denominator is caught here as well, so the
  // division never sees it.
  if (numerator < 0 || denominator <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", numerator / denominator);
  return text;
}

std::string nanoseconds(double ns) {
  if (ns < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", ns);
  return text;
}

std::string count(double value) {
  if (value < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

// A negative value stands for a ratio that could not be formed. The limit itself still counts as
// met: 0.5 against 0.5 passes.
const char* verdict(double value, double limit) {
  if (value < 0) return "not run";
  return value <= limit ? "met" : "MISSED";
}

}  // namespace

SummaryReporter::SummaryReporter(std::vector<SummaryCase> cases, bool color)
    : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular), cases_(std::move(cases)) {}

// Prints the runs as usual, then keeps one figure and one set of counters per benchmark for the
// tables. A plain run replaces an earlier plain run, and a median replaces either kind.
void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // A failed run leaves no figure behind, but it marks the whole benchmark run as failed.
    if (run.error_occurred) {
      failed_ = true;
      continue;
    }
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (run.run_type == Run::RT_Aggregate && !median) continue;
    // The function name leaves out what the library appends to the full name, such as
    // "/manual_time", so lookups by the registered name succeed.
    const std::string& name = run.run_name.function_name;
    Figure& figure = figures_[name];
    // Once a median is held, a single repetition must not overwrite it.
    if (figure.median && !median) continue;
    // CPU time, which a busy machine's other work does not inflate. (The call and the loads are
    // timed by hand and summarised by their counters.)
    const double seconds =
        run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    // The adjusted time is per iteration in the run's own unit. For 250 us, 250 / 1e6 gives
    // 0.00025 s, stored as 250000 ns.
    figure = {seconds * 1e9, median};
    counters_[name] = run.counters;
    medians_ = medians_ || median;
  }
}

double SummaryReporter::ns(const std::string& name) const {
  const auto found = figures_.find(name);
  return found == figures_.end() ? -1 : found->second.ns;
}

// Yields -1 both when the benchmark has no entry and when its entry lacks this counter.
double SummaryReporter::counter(const std::string& name, const char* counterName) const {
  const auto found = counters_.find(name);
  if (found == counters_.end()) return -1;
  const auto value = found->second.find(counterName);
  return value == found->second.end() ? -1 : value->second.value;
}

// One measurement is enough, so a filtered run still gets its row, with "-" for the rest.
bool SummaryReporter::ran(const SummaryCase& row) const {
  for (const std::string_view measurement : {kParse, kCall, kCoefficientsCopy})
    if (figures_.contains(withSuffix(row.name, measurement))) return true;
  return false;
}

// Reads the counter, not the figure, because the benchmark's CPU time also covers the copies made
// in each iteration.
double SummaryReporter::callNs(const SummaryCase& row) const {
  return counter(withSuffix(row.name, kCall), "call_ns");
}

// The tables need the figures of all benchmarks, so they are printed here, after the last
// ReportRuns().
void SummaryReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::ostream& out = GetOutputStream();
  out << '\n';
  line(out, "Summary, ns per call (%s). parse and coeffs copy: CPU time. call: median over",
       medians_ ? "medians of the repetitions" : "a single run, no repetitions");
  line(out, "the iterations of (copy with the call) - (copy alone). dlopen: median wall time.");
  printCases();
  printScaling();
  printLoad();
  out.flush();
}

void SummaryReporter::printCases() const {
  std::ostream& out = GetOutputStream();
  line(out, "\n%-30s %11s %11s %10s %13s %9s %7s %9s  %s", "case", "parse ns", "call ns",
       "call/parse", "coeffs cp ns", "call/copy", "allocs", "bytes", "target");
  for (const SummaryCase& row : cases_) {
    if (!ran(row)) continue;
    const double parse = ns(withSuffix(row.name, kParse));
    const double call = callNs(row);
    // Cases without coefficients have no copy benchmark; -1 turns both copy columns into "-".
    const double coefficientsCopy =
        row.coefficients == 0 ? -1 : ns(withSuffix(row.name, kCoefficientsCopy));
    std::string target = "-";
    // A parse of 2000 ns and a call of 900 ns give 0.45, which is met. If either is missing, -1 is
    // passed on and reads "not run".
    if (row.target == Target::AtMostHalfParse)
      target = std::string("call/parse <= 0.5: ") +
               verdict(parse > 0 && call >= 0 ? call / parse : -1, 0.5);
    if (row.target == Target::AtMostOneAndHalfCopy)
      target = std::string("call/copy <= 1.5: ") +
               verdict(coefficientsCopy > 0 && call >= 0 ? call / coefficientsCopy : -1, 1.5);
    const std::string callAt = withSuffix(row.name, kCall);
    line(out, "%-30s %11s %11s %10s %13s %9s %7s %9s  %s", row.name.c_str(),
         nanoseconds(parse).c_str(), nanoseconds(call).c_str(), ratio(call, parse).c_str(),
         nanoseconds(coefficientsCopy).c_str(), ratio(call, coefficientsCopy).c_str(),
         count(counter(callAt, "allocs")).c_str(), count(counter(callAt, "alloc_bytes")).c_str(),
         target.c_str());
  }
}

void SummaryReporter::printScaling() const {
  // Pointers into cases_, so sorting the series leaves the order of the case table alone.
  std::vector<const SummaryCase*> series;
  for (const SummaryCase& row : cases_)
    if (row.scaling && ran(row)) series.push_back(&row);
  if (series.empty()) return;
  // Ascending order matters: the marginal cost is taken between neighbouring rows.
  std::sort(series.begin(), series.end(), [](const SummaryCase* a, const SummaryCase* b) {
    return a->coefficients < b->coefficients;
  });

  std::ostream& out = GetOutputStream();
  line(out, "\n%-12s %13s %14s %18s %13s %9s", "FIR coeffs", "call ns", "call ns/coeff",
       "marginal ns/coeff", "coeffs cp ns", "call/copy");
  double previousCall = -1;
  size_t previousCount = 0;
  for (const SummaryCase* row : series) {
    const double call = callNs(*row);
    const double coefficientsCopy = ns(withSuffix(row->name, kCoefficientsCopy));
    const auto count = static_cast<double>(row->coefficients);
    std::string marginal = "-";
    // The cost of each added coefficient, without the call's fixed share. From 16 coefficients at
    // 1000 ns to 256 at 3400 ns it is 2400 / 240 = 10.00. The first row has no predecessor and
    // shows "-".
    if (previousCall >= 0 && call >= 0)
      marginal = ratio(call - previousCall, count - static_cast<double>(previousCount));
    line(out, "%-12zu %13s %14s %18s %13s %9s", row->coefficients, nanoseconds(call).c_str(),
         ratio(call, count).c_str(), marginal.c_str(), nanoseconds(coefficientsCopy).c_str(),
         ratio(call, coefficientsCopy).c_str());
    // Stored even when the call did not run, in which case the next row's marginal cost is "-"
    // too.
    previousCall = call;
    previousCount = row->coefficients;
  }
}

void SummaryReporter::printLoad() const {
  const double empty = counter(std::string(kLoadEmpty), "load_ns");
  const double plugin = counter(std::string(kLoadPlugin), "load_ns");
  // With only one of the two loads measured, the table still appears and its ratio is "-".
  if (empty < 0 && plugin < 0) return;
  std::ostream& out = GetOutputStream();
  line(out, "\n%-30s %11s %11s %13s  %s", "dlopen(RTLD_NOW)", "empty ns", "plug-in ns",
       "plug-in/empty", "target");
  line(out, "%-30s %11s %11s %13s  plug-in/empty <= 2: %s", "load", nanoseconds(empty).c_str(),
       nanoseconds(plugin).c_str(), ratio(plugin, empty).c_str(),
       verdict(empty > 0 && plugin >= 0 ? plugin / empty : -1, 2.0));
}

}  // namespace morvalen::bench
