// SPDX-License-Identifier: Apache-2.0
// Why a block ran again with a cache, as ninja's "-d explain" tells why an edge ran: its key's
// parts now against those of its last key, kept in the history, naming what changed.
#ifndef MORVALEN_TOOLS_HISTORY_KEY_PARTS_HPP
#define MORVALEN_TOOLS_HISTORY_KEY_PARTS_HPP

#include <optional>
#include <string>

#include "history/history.hpp"
#include "run/plan.hpp"

namespace morvalen::synth::history {

// The digest of a part, as the history keeps it: 16 hex digits of its SHA-256.
std::string partDigest(std::string_view bytes);

// The entries of the planned instance's description as the block library reads them ("class_name"
// first, then each parameter entry taken, "ctor_params[0] \"Coeffs\""), into `parts`; false when
// it does not read correctly (it is then never given to the flow through the cache).
bool readEntries(const Plan& plan, const PlannedInstance& planned, KeyParts& parts);

// "first time", "the plug-in changed", "the flow library changed", "the cache salt changed",
// "ctor_params[0] \"Coeffs\" changed" (up to three entries named, then "and N more"), or, when
// every part is the same, why its result was not there.
std::string whyAgain(const KeyParts* previous, const KeyParts& now);

}  // namespace morvalen::synth::history

#endif
