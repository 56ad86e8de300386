// SPDX-License-Identifier: Apache-2.0
// A worker's side of the capture (workers/capture.hpp): its standard output and error are one
// file the tool reads, so that what the flow printed for an instance is what was added to it
// meanwhile. The worker and the cache in front of its flow ask these, and nothing else, of it.
#ifndef MORVALEN_TOOLS_WORKERS_WORKER_OUTPUT_HPP
#define MORVALEN_TOOLS_WORKERS_WORKER_OUTPUT_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvalen::synth::worker_output {

// Flushes every stream of the process into the capture, before it is measured or read.
void flush();
// Where the capture ends now; nothing when standard output is not a file.
std::optional<std::uint64_t> end();
// Appends the capture's bytes from `from` to `to` to `into`; false when they cannot be read.
bool read(std::uint64_t from, std::uint64_t to, std::string& into);
// Adds `bytes` to the capture as if the flow had printed them.
bool append(std::string_view bytes);
// The capture's file system has no room left: what was printed may have been cut short.
bool full();

}  // namespace morvalen::synth::worker_output

#endif
