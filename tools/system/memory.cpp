// SPDX-License-Identifier: Apache-2.0
#include "system/memory.hpp"

#include <fcntl.h>

#include <charconv>
#include <cstdio>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

#include "system/descriptor.hpp"

namespace morvalen::synth {
namespace {

// A small file of /proc or /sys, whole; none when it cannot be read.
std::optional<std::string> smallFile(const std::string& path) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  std::string text;
  char block[4096];
  // Reads until the end instead of asking for the size, which /proc reports as 0.
  for (;;) {
    const ssize_t got = ::read(file.get(), block, sizeof block);
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(block, static_cast<size_t>(got));
  }
}

// The number after "NAME" (then spaces or a colon) at the start of a line of `text`.
std::optional<std::uint64_t> field(std::string_view text, std::string_view name) {
  for (size_t at = 0; at < text.size();) {
    // A last line without a newline ends with the text; `at` then passes the size and the loop
    // stops.
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(name)) continue;
    line.remove_prefix(name.size());
    // The name must end here, or "oom_kill" would also match a line starting "oom_kill_disable".
    if (line.empty() || (line.front() != ':' && line.front() != ' ')) continue;
    // from_chars skips no blanks itself. "VmHWM:\t  5124 kB" becomes "5124 kB" and gives 5124; the
    // unit is ignored.
    while (!line.empty() && (line.front() == ':' || line.front() == ' ' || line.front() == '\t'))
      line.remove_prefix(1);
    std::uint64_t value = 0;
    const auto read = std::from_chars(line.data(), line.data() + line.size(), value);
    if (read.ec != std::errc()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// Passes a missing file on as no number, and so does text that starts with no digit, such as
// "max", or a value beyond 64 bits. A newline after the digits is ignored.
std::optional<std::uint64_t> number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  const auto read = std::from_chars(text->data(), text->data() + text->size(), value);
  if (read.ec != std::errc()) return std::nullopt;
  return value;
}

// This process's memory cgroup: its folder, and whether it is of the unified (v2) hierarchy.
struct Cgroup {
  std::string folder;
  bool unified = false;
  std::string file(std::string_view v2, std::string_view v1) const {
    return folder + '/' + std::string(unified ? v2 : v1);
  }
};

// A line "4:memory:/jobs/7" answers "/sys/fs/cgroup/memory/jobs/7" at once. A line "0::/jobs/7"
// gives "/sys/fs/cgroup/jobs/7", but is only remembered until the other lines have been seen,
// since a memory line may still follow.
std::optional<Cgroup> memoryCgroup() {
  const std::optional<std::string> text = smallFile("/proc/self/cgroup");
  if (!text) return std::nullopt;
  std::optional<Cgroup> found;
  for (size_t at = 0; at < text->size();) {
    const size_t end = std::min(text->find('\n', at), text->size());
    const std::string_view line = std::string_view(*text).substr(at, end - at);
    at = end + 1;
    // "ID:CONTROLLERS:PATH": the memory controller of version 1 wins over the unified tree.
    const size_t first = line.find(':');
    // Without a first colon, `first + 1` wraps to 0 and this search finds nothing either, so the
    // check below covers both.
    const size_t second = line.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string path(line.substr(second + 1));
    // The root's path is dropped because file() adds the slash itself.
    if (path == "/") path.clear();
    if (controllers == "memory") return Cgroup{"/sys/fs/cgroup/memory" + path, false};
    if (controllers.empty() && line.starts_with("0:"))
      found = Cgroup{"/sys/fs/cgroup" + path, true};
  }
  return found;
}

}  // namespace

// Makes the kernel start VmHWM, which peakMemory() reads, again from the present resident size.
// False when the file cannot be opened or written.
bool resetPeakMemory() {
  const Descriptor file(::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC));
  return file && writeAll(file.get(), "5");
}

// Divides by 1024 until the value is below it or the units run out: 512 gives "512 B", 1536 gives
// "1.5 KiB" and 10240 gives "10 KiB".
std::string memoryText(std::uint64_t bytes) {
  constexpr std::string_view kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  const int precision = unit == 0 || value >= 10 ? 0 : 1;
  std::snprintf(text, sizeof text, "%.*f ", precision, value);
  return text + std::string(kUnits[unit]);
}

std::optional<std::uint64_t> peakMemory() { return peakMemoryOf(0); }

// A `pid` of 0 means this process. Nothing comes back when the process is gone or its status has
// no VmHWM line; the kernel gives that line in units of 1024 bytes.
std::optional<std::uint64_t> peakMemoryOf(pid_t pid) {
  const std::optional<std::string> status = smallFile(
      pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  const std::optional<std::uint64_t> kilobytes = field(*status, "VmHWM");
  if (!kilobytes) return std::nullopt;
  return *kilobytes * 1024;
}

// The largest single peak, not the sum: 300 MiB for `pid` and 500 MiB for a child answer 500 MiB.
// Grandchildren are not looked at, nor children that have already ended.
std::optional<std::uint64_t> peakMemoryWithChildren(pid_t pid) {
  std::optional<std::uint64_t> peak = peakMemoryOf(pid);
  const std::string self = std::to_string(pid);
  const std::optional<std::string> children =
      smallFile("/proc/" + self + "/task/" + self + "/children");
  // Not every kernel offers this list; without it the process's own peak has to do.
  if (!children) return peak;
  for (size_t at = 0; at < children->size();) {
    pid_t child = 0;
    const auto read =
        std::from_chars(children->data() + at, children->data() + children->size(), child);
    if (read.ec != std::errc()) break;
    // In "12 34 " the first number ends at 2, so the next search starts at 3; the second leaves
    // `at` at the size, which ends the loop.
    at = static_cast<size_t>(read.ptr - children->data()) + 1;  // past the space after it
    // A child may end between the list and this read; it is then passed over. When `pid` itself
    // had no peak, the first child's takes its place.
    if (const auto its = peakMemoryOf(child); its && (!peak || *its > *peak)) peak = its;
  }
  return peak;
}

// The smaller of what the machine can still give and what the cgroup's limit leaves, or the one
// that is known; nothing when neither is.
std::optional<std::uint64_t> availableMemory() {
  std::optional<std::uint64_t> available;
  if (const std::optional<std::string> info = smallFile("/proc/meminfo"))
    if (const auto kilobytes = field(*info, "MemAvailable")) available = *kilobytes * 1024;
  if (const std::optional<Cgroup> cgroup = memoryCgroup()) {
    // "max", and version 1's near 2^63, are no limit.
    const auto limit = number(smallFile(cgroup->file("memory.max", "memory.limit_in_bytes")));
    const auto used = number(smallFile(cgroup->file("memory.current", "memory.usage_in_bytes")));
    if (limit && used) {
      // Usage can stand above the limit, and the unsigned difference would then wrap to a huge
      // number: 1200 used of 1000 must leave 0.
      const std::uint64_t left = *limit > *used ? *limit - *used : 0;
      if (!available || left < *available) available = left;
    }
  }
  return available;
}

// Keeps only the path; count() reads the file anew at each call. Without a memory cgroup `events_`
// stays empty and count() answers nothing.
OutOfMemoryKills::OutOfMemoryKills() {
  if (const std::optional<Cgroup> cgroup = memoryCgroup())
    events_ = cgroup->file("memory.events", "memory.oom_control");
}

std::optional<std::uint64_t> OutOfMemoryKills::count() const {
  if (!events_) return std::nullopt;
  const std::optional<std::string> events = smallFile(*events_);
  if (!events) return std::nullopt;
  // The kernel's running total for the whole cgroup, so it can include kills of other processes
  // and from before this object was made.
  return field(*events, "oom_kill");
}

}  // namespace morvalen::synth
