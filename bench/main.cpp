// SPDX-License-Identifier: Apache-2.0
// The benchmark of every entry point against its floors, in one run: the RapidJSON parse of the
// same description (what the host pays per block anyway), the entry-point call alone, and for the
// "Coeffs" cases one plain copy of the coefficient text. Loading the plug-in is measured against
// loading an empty shared library. The summary at the end gives the ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <morvalen/flow.h>
#include <morvalen/morvalen_ip.h>

#include "allocation_count.hpp"
#include "descriptions.hpp"
#include "summary.hpp"

namespace morvalen::bench {
namespace {

// A shared library opened with RTLD_NOW, closed with the object.
class SharedLibrary {
 public:
  explicit SharedLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
  }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary() { dlclose(handle_); }

  void* symbol(const char* name) const { return dlsym(handle_, name); }

 private:
  void* handle_;
};

bool isLoaded(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

struct Case {
  SummaryCase summary;
  std::string entryPoint;
  std::string text;
};

// A case ready to run: the pristine parsed description that every call gets a fresh copy of.
struct PreparedCase {
  Case spec;
  MorvalenEntryPoint entry = nullptr;
  rapidjson::Document pristine;
  const char* coefficients = nullptr;  // the "Coeffs" value inside `pristine`
};

const char* coefficientsOf(const rapidjson::Document& description) {
  for (const rapidjson::Value& entry : description["ctor_params"].GetArray())
    if (std::string_view(entry["name"].GetString()) == "Coeffs") return entry["value"].GetString();
  return nullptr;
}

// (a) What the host pays per block anyway.
void parseDescription(benchmark::State& state, const PreparedCase* c) {
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(c->spec.text.data(), c->spec.text.size());
    benchmark::DoNotOptimize(document.HasParseError());
  }
}

using Clock = std::chrono::steady_clock;

double nanoseconds(Clock::duration span) {
  return std::chrono::duration<double, std::nano>(span).count();
}

double median(std::vector<double>& values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

void freshCopy(rapidjson::Document& copy, const PreparedCase* c) {
  copy.CopyFrom(c->pristine, copy.GetAllocator());
}

// (b) The call alone. Each iteration works on a fresh copy of the pristine description, since
// the write-back extends it: it times a copy on its own and then a copy with the call, back to
// back, and the difference is the call. The median of the differences is robust against the
// moments the machine gives the core to something else; clock overheads cancel in it. A first,
// untimed call counts what a call allocates.
void callOnFreshCopy(benchmark::State& state, const PreparedCase* c) {
  {
    rapidjson::Document copy;
    freshCopy(copy, c);
    const Allocations before = allocationsSoFar();
    const int answer = c->entry(copy);
    const Allocations after = allocationsSoFar();
    if (answer != 0) {
      state.SkipWithError("the entry point answered 1");
      return;
    }
    state.counters["allocs"] = static_cast<double>(after.count - before.count);
    state.counters["alloc_bytes"] = static_cast<double>(after.bytes - before.bytes);
  }
  std::vector<double> copyNs;
  std::vector<double> callNs;
  copyNs.reserve(static_cast<size_t>(state.max_iterations));
  callNs.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    {
      rapidjson::Document copy;
      freshCopy(copy, c);
      benchmark::DoNotOptimize(&copy);
      benchmark::ClobberMemory();
    }
    const Clock::time_point copied = Clock::now();
    {
      rapidjson::Document copy;
      freshCopy(copy, c);
      benchmark::DoNotOptimize(c->entry(copy));
    }
    const Clock::time_point called = Clock::now();
    copyNs.push_back(nanoseconds(copied - start));
    callNs.push_back(nanoseconds(called - copied) - copyNs.back());
    state.SetIterationTime(std::chrono::duration<double>(called - copied).count());
  }
  state.counters["copy_ns"] = median(copyNs);
  state.counters["call_ns"] = median(callNs);
}

struct FreeDeleter {
  void operator()(char* block) const { std::free(block); }
};

// (c) The least a write-back that copies the "Coeffs" text once can cost.
void copyCoefficients(benchmark::State& state, const PreparedCase* c) {
  const char* text = c->coefficients;
  for (auto _ : state) {
    benchmark::DoNotOptimize(text);
    const size_t length = std::strlen(text);
    std::unique_ptr<char, FreeDeleter> copy(static_cast<char*>(std::malloc(length + 1)));
    std::memcpy(copy.get(), text, length + 1);
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
  }
}

// dlopen alone is timed; each iteration must really unload the library again, or the next one
// would only count a reference. The median over the iterations is the figure, as for the call.
void loadLibrary(benchmark::State& state, const char* path) {
  if (isLoaded(path)) {
    state.SkipWithError("the library is loaded already");
    return;
  }
  std::vector<double> loadNs;
  loadNs.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    {
      const SharedLibrary library(path);
      const Clock::duration took = Clock::now() - start;
      loadNs.push_back(nanoseconds(took));
      state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    if (isLoaded(path)) {
      state.SkipWithError("the library stays loaded after dlclose");
      break;
    }
  }
  state.counters["load_ns"] = median(loadNs);
}

std::vector<Case> benchmarkCases() {
  std::vector<Case> cases;
  const auto add = [&cases](SummaryCase summary, std::string entryPoint, std::string text) {
    cases.push_back({std::move(summary), std::move(entryPoint), std::move(text)});
  };
  // Every block of the list on its family's full description. The FIR blocks share one
  // decimator description: the reader is shared, the blocks differ only in what they fix.
  struct ListedBlock {
    std::string_view className;
    const char* entryPoint;
    std::string_view family;
  };
  constexpr ListedBlock listedBlocks[] = {
#define MORVALEN_BLOCK(className, entryPoint, family, designType) \
  {className, #entryPoint, #family},
#include "common/blocks.def"
  };
  constexpr size_t firCoefficients = 16;
  const std::string fir = firDecimatorDescription(firCoefficients);
  for (const ListedBlock& block : listedBlocks) {
    const std::string name(block.className.substr(block.className.rfind(':') + 1));
    if (block.family == "fir")
      add({name, firCoefficients}, block.entryPoint, fir);
    else if (block.family == "dds")
      add({name, 0, Target::AtMostHalfParse}, block.entryPoint, ddsMixerDescription());
    else if (block.family == "fft")
      add({name, 0, Target::AtMostHalfParse}, block.entryPoint, fftStreamDescription());
    else if (block.family == "gemm")
      add({name, 0, Target::AtMostHalfParse}, block.entryPoint, matrixMultDescription());
    else
      throw std::logic_error("no benchmark description for the family " +
                             std::string(block.family));
  }

  // The "Coeffs" cases and the scaling series, on the decimator.
  constexpr size_t coefficientCounts[] = {16, 64, 256, 4096, 65536, 1048576};
  for (const size_t count : coefficientCounts) {
    const bool gated = count == 4096 || count == 65536;
    const bool scaling = count != 64;
    add({"FirDecimateSym/coeffs:" + std::to_string(count), count,
         gated ? Target::AtMostOneAndHalfCopy : Target::None, scaling},
        "morvalenFirDecimateSym", firDecimatorDescription(count));
  }
  return cases;
}

void registerCase(const PreparedCase& c) {
  const std::string& name = c.spec.summary.name;
  benchmark::RegisterBenchmark((name + std::string(kParse)).c_str(), parseDescription, &c);
  benchmark::RegisterBenchmark((name + std::string(kCall)).c_str(), callOnFreshCopy, &c)
      ->UseManualTime();
  if (c.coefficients != nullptr)
    benchmark::RegisterBenchmark((name + std::string(kCoefficientsCopy)).c_str(),
                                 copyCoefficients, &c);
}

int run(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  const SharedLibrary plugin(MORVALEN_PLUGIN_PATH);
  // The plug-in's libmorvalen.so must be this benchmark's no-op flow, not the stand-in flow that
  // its runpath would find.
  if (plugin.symbol("morvalenFlow") != reinterpret_cast<void*>(&morvalenFlow))
    throw std::runtime_error("the plug-in does not call the benchmark's no-op flow");

  std::deque<PreparedCase> prepared;
  std::vector<SummaryCase> summary;
  for (Case& c : benchmarkCases()) {
    PreparedCase& ready = prepared.emplace_back();
    ready.spec = std::move(c);
    ready.entry = reinterpret_cast<MorvalenEntryPoint>(plugin.symbol(ready.spec.entryPoint.c_str()));
    if (ready.entry == nullptr) throw std::runtime_error("no entry point " + ready.spec.entryPoint);
    ready.pristine.Parse(ready.spec.text.data(), ready.spec.text.size());
    if (ready.pristine.HasParseError()) throw std::runtime_error("bad benchmark description");
    if (ready.spec.summary.coefficients != 0) ready.coefficients = coefficientsOf(ready.pristine);
    registerCase(ready);
    summary.push_back(ready.spec.summary);
  }
  // A copy of the plug-in, since the one above stays loaded for the calls.
  benchmark::RegisterBenchmark(std::string(kLoadEmpty).c_str(), loadLibrary,
                               MORVALEN_EMPTY_LIBRARY_PATH)
      ->UseManualTime();
  benchmark::RegisterBenchmark(std::string(kLoadPlugin).c_str(), loadLibrary,
                               MORVALEN_PLUGIN_COPY_PATH)
      ->UseManualTime();

  SummaryReporter reporter(std::move(summary), isatty(STDOUT_FILENO) != 0);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed() ? 1 : 0;
}

}  // namespace
}  // namespace morvalen::bench

int main(int argc, char** argv) {
  try {
    return morvalen::bench::run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "morvalen_bench: %s\n", error.what());
    return 1;
  }
}
