// SPDX-License-Identifier: Apache-2.0
// How many workers a synthesis has: the processors this process may run on, unless told, and
// no more than the open files left allow.
#ifndef MORVALEN_TOOLS_WORKERS_JOBS_HPP
#define MORVALEN_TOOLS_WORKERS_JOBS_HPP

#include <cstddef>
#include <functional>
#include <string>

namespace morvalen::synth {

inline constexpr unsigned kMostJobs = 256;

// The number of processors this process may run on (sched_getaffinity), from 1 to kMostJobs:
// how many workers a synthesis has unless told.
unsigned processorsAvailable();

// `asked` workers, or as many as the descriptors left allow (at least one): each holds some in
// the tool, which keeps a few for its logs, its output and starting one. `note` hears why fewer.
size_t workersPossible(size_t asked, const std::function<void(const std::string&)>& note);

}  // namespace morvalen::synth

#endif
