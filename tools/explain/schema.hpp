// SPDX-License-Identifier: Apache-2.0
// JSON Schemas (draft 2020-12) of instance descriptions, made from the block descriptions.
#ifndef MORVALEN_TOOLS_SCHEMA_HPP
#define MORVALEN_TOOLS_SCHEMA_HPP

#include <string>
#include <string_view>

#include "common/catalogue.hpp"

namespace morvalen::synth {

// The schema of a description of `entry`'s class, as pretty JSON text ending in a newline.
std::string instanceSchema(const CatalogueEntry& entry);

// The schema of a description of any class, chosen by its "class_name".
std::string anyInstanceSchema();

// The decimal-integer pattern of the schemas: what parseDecimalInt converts without an error
// (white space, an optional sign, digits of a 32-bit value, then anything).
std::string decimalPattern();

}  // namespace morvalen::synth

#endif
