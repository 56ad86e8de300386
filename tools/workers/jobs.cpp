// SPDX-License-Identifier: Apache-2.0
#include "workers/jobs.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace morvalen::synth {
namespace {

// The descriptors a worker holds in the tool (its socket, its capture, its pidfd), and those the
// tool keeps for itself beside its workers (starting one, a log, the output's files).
constexpr size_t kWorkerDescriptors = 3;
constexpr size_t kSpareDescriptors = 12;

}  // namespace

unsigned processorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  long count = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                             : ::sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<unsigned>(std::clamp<long>(count, 1, kMostJobs));
}

size_t workersPossible(size_t asked, const std::function<void(const std::string&)>& note) {
  rlimit limit{};
  if (asked <= 1 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return asked;
  size_t open = 0;
  std::error_code error;
  for (auto entry = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
    ++open;
  if (error) return asked;
  const size_t left = limit.rlim_cur > open + kSpareDescriptors
                          ? static_cast<size_t>(limit.rlim_cur) - open - kSpareDescriptors
                          : 0;
  const size_t possible = std::max<size_t>(1, left / kWorkerDescriptors);
  if (possible >= asked) return asked;
  if (note)
    note("only " + std::to_string(possible) + " of " + std::to_string(asked) +
         " workers can be started: the tool may have " + std::to_string(limit.rlim_cur) +
         " open files (ulimit -n), " + std::to_string(kWorkerDescriptors) +
         " for each worker; the run carries on with " +
         (possible == 1 ? "one" : std::to_string(possible)));
  return possible;
}

}  // namespace morvalen::synth
