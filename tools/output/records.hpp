// SPDX-License-Identifier: Apache-2.0
// What the lines say of an instance, as data (--format json): one JSON object per instance, on a
// line of its own, for a program to read instead of the text.
#ifndef MORVALEN_TOOLS_OUTPUT_RECORDS_HPP
#define MORVALEN_TOOLS_OUTPUT_RECORDS_HPP

#include <string>

#include "run/result.hpp"

namespace morvalen::synth {

// {"file": "in.json", "text": 1, "index": 0, "instance_name": "top::a",
//  "outcome": "synthesised", "reason": null, "design_name": "morvalen_top_a_graph",
//  "design_files": ["morvalen/..."], "log_file": null, "cached": false,
//  "warnings": [{"path": "ctor_params[0]", "code": "...", "message": "..."}]}
// "text" counts the file's JSON texts from 1; "index" is the place in the text's root array
// (null: the text is the instance). A check's record has "verdict" ("readable", "unreadable",
// "refused") where a synthesis's has "outcome" ("synthesised", "failed", "refused"), and no
// design files, log or cache. Paths are below `directory` (-C as given), as the lines show them.
// `checking`: the record is a check's. Ends with a newline.
std::string instanceRecord(const InstanceResult& result, const std::string& directory,
                           bool checking);

}  // namespace morvalen::synth

#endif
