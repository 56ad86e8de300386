// SPDX-License-Identifier: Apache-2.0
// --stats: the slowest and the largest blocks of a history or of a --log, as a person reads them
// after the fact.
#ifndef MORVALEN_TOOLS_HISTORY_STATS_HPP
#define MORVALEN_TOOLS_HISTORY_STATS_HPP

#include <cstddef>
#include <string>
#include <string_view>

namespace morvalen::synth::history {

inline constexpr size_t kStatsShown = 10;

// The text of --stats for the lines of a history or a --log (their last flow call of each
// design; results from the cache are no flow call): the `shown` slowest, then the `shown`
// largest. Throws std::runtime_error when no line is a record of either.
std::string statsText(std::string_view lines, size_t shown = kStatsShown);
// The same of the file at `path`; throws std::runtime_error "cannot read PATH: why" too.
std::string statsOfFile(const std::string& path);

}  // namespace morvalen::synth::history

#endif
