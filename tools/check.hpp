// SPDX-License-Identifier: Apache-2.0
// --check: an instance taken through everything the plug-in does short of the flow, with the
// tables and reading code compiled into the tool. Loads no library, calls no entry point and
// writes nothing.
#ifndef MORVALEN_TOOLS_CHECK_HPP
#define MORVALEN_TOOLS_CHECK_HPP

#include "common/catalogue.hpp"
#include "input.hpp"
#include "instance_report.hpp"

namespace morvalen::synth {

// The verdict on `instance`, an object of `file` of the class of `block`: Readable with its
// design name, or Unreadable with "refused: REASON" or "conversion error: REASON".
InstanceReport check(const ScannedFile& file, const InstanceText& instance,
                     const CatalogueEntry& block);

}  // namespace morvalen::synth

#endif
