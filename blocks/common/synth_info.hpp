// SPDX-License-Identifier: Apache-2.0
// The write-back: the "synth_info" member appended to the host's description on success.
#ifndef MORVALEN_COMMON_SYNTH_INFO_HPP
#define MORVALEN_COMMON_SYNTH_INFO_HPP

#include <string_view>

#include <rapidjson/document.h>

namespace morvalen {

enum class SynthInfoShape {
  // "class_name" and a "ctor_params" array repeating the description's "Coeffs" entries.
  WithCoefficients,
  // "class_name" alone (the matrix multiplier).
  ClassNameOnly,
};

// Appends "synth_info" after every member of the root, allocating everything (the member names
// too, so the document outlives the plug-in) from the description's own allocator. Strings are
// copied up to their first NUL. No existing member is looked at or changed. The string copies
// take one block of the pool, obtained first: when it cannot be had, std::bad_alloc is raised
// and the description is left byte-identical. (The few small allocations after it, of members
// and elements, go through RapidJSON, which cannot report a failure.)
void appendSynthInfo(rapidjson::Document& description, std::string_view designName,
                     SynthInfoShape shape);

}  // namespace morvalen

#endif
