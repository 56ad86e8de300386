// SPDX-License-Identifier: Apache-2.0
// What the reading rules quietly make of a description that its writer may not mean: a number
// whose tail is dropped, a factor the block replaces, a code that falls back to a default, taps
// that do not fit the block, a design name the flow cannot store. Found from the document the
// verdict read and the design it built; a warning never changes the verdict.
#ifndef MORVALEN_TOOLS_EXPLAIN_WARNINGS_HPP
#define MORVALEN_TOOLS_EXPLAIN_WARNINGS_HPP

#include <cstddef>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "common/catalogue.hpp"
#include "explain/explain.hpp"

namespace morvalen::synth {

struct Warning {
  std::string instance;  // the "instance_name", printable; empty when it is not a string
  std::string list;      // "tmpl_params" or "ctor_params"; "instance_name" for the design name
  size_t position = 0;   // the entry's place in `list`, from 0
  std::string name;      // the entry's "name", printable; empty for the design name
  // The message, printable, naming the entry as a refusal does:
  // tmpl_params[2] "FirLength": "31.7" is read as 31 (the rest of the text is ignored)
  std::string text;
};

// The warnings about `description`, a description of `block` that explain() judged `verdict`,
// leaving `design`; in the order of the document. Reads the document (its text is not parsed
// again) and changes nothing.
std::vector<Warning> warningsOf(const rapidjson::Value& description, const CatalogueEntry& block,
                                const Verdict& verdict, const rapidjson::Value& design);

// What --check warns about, as --describe tells it after "--check": of `parameter` of `block`'s
// family (`fixedHere`: the block fixes what it sets in its siblings; empty when nothing beyond
// the decimal rule), of every decimal integer, of the design name.
std::string_view parameterWarns(const CatalogueEntry& block, std::string_view parameter,
                                bool fixedHere);
std::string_view decimalWarns();
std::string_view designNameWarns();

// What the stand-in flow would make of `designName` as a file name: why it refuses it (e.g.
// "holds a \"/\""), or an empty text when it stores it.
std::string fileNameFault(std::string_view designName);

}  // namespace morvalen::synth

#endif
