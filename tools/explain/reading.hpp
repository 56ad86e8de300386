// SPDX-License-Identifier: Apache-2.0
// What the block library reads of a description and what each class reads, as JSON for the
// front ends that show values (the report page, the Python package): they read no parameter
// text themselves, and take every value from here.
#ifndef MORVALEN_TOOLS_EXPLAIN_READING_HPP
#define MORVALEN_TOOLS_EXPLAIN_READING_HPP

#include <string>

#include <rapidjson/document.h>

#include "common/catalogue.hpp"
#include "explain/explain.hpp"

namespace morvalen::synth {

// What the block library read of `description`, a description of `block`: {"design_spec": the
// "Design-Spec" it builds (values as read, fixes applied), when the description reads
// correctly; "read": each entry it took, in order; for a FIR block, "coefficients": the numbers
// of the last "Coeffs" entry, when they read as the host writes them, and "taps": the whole
// impulse response they stand for, when their count fits the block}. The verdict goes to
// `verdict` when given. Throws std::bad_alloc only.
std::string readingJson(const rapidjson::Value& description, const CatalogueEntry& block,
                        Verdict* verdict = nullptr);

// What a class reads, as JSON: {"family", "kind" (FIR blocks), "members": each parameter's
// "Design-Spec" member, "fixed": the members the block fixes with their values, "parameters":
// each parameter's list, kind and starting value as --describe names them, a parameter of two
// lists (the FFT's) once}.
std::string blockFactsJson(const CatalogueEntry& entry);

}  // namespace morvalen::synth

#endif
