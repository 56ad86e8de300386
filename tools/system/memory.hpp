// SPDX-License-Identifier: Apache-2.0
// The memory of this process and of the machine, as Linux tells it in /proc and in the cgroup
// file system: for the workers' peaks and the bound on the blocks run at once.
#ifndef MORVALEN_TOOLS_SYSTEM_MEMORY_HPP
#define MORVALEN_TOOLS_SYSTEM_MEMORY_HPP

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

namespace morvalen::synth {

// "612 MiB", "1.5 GiB", "800 KiB", "12 B": bytes in powers of 1024, three digits at most.
std::string memoryText(std::uint64_t bytes);

// Resets this process's high-water mark of resident memory to what it holds now (writes "5" to
// /proc/self/clear_refs); false when the kernel does not allow it.
bool resetPeakMemory();
// This process's high-water mark of resident memory (VmHWM), bytes; none when unknown.
std::optional<std::uint64_t> peakMemory();
// The same of the process `pid`, while it runs.
std::optional<std::uint64_t> peakMemoryOf(pid_t pid);
// The largest of those of `pid` and of its children (a process that forks the one doing the
// work, as a worker's keeper forks its server).
std::optional<std::uint64_t> peakMemoryWithChildren(pid_t pid);
// The memory a run may use from now: the machine's available memory (MemAvailable), or less
// when this process's cgroup has a lower limit; none when unknown.
std::optional<std::uint64_t> availableMemory();
// How many processes of this process's cgroup the kernel killed for memory so far (oom_kill of
// memory.events): the cgroup's file is found once, and read at each count().
class OutOfMemoryKills {
 public:
  OutOfMemoryKills();
  // None when unknown.
  std::optional<std::uint64_t> count() const;

 private:
  std::optional<std::string> events_;  // the cgroup's file of them
};

}  // namespace morvalen::synth

#endif
