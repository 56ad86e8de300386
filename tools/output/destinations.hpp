// SPDX-License-Identifier: Apache-2.0
// Every place a run writes to, known and checked before anything is synthesised, and written
// together at the end: the JSON (standard output or -o) and the page (--report).
#ifndef MORVALEN_TOOLS_OUTPUT_DESTINATIONS_HPP
#define MORVALEN_TOOLS_OUTPUT_DESTINATIONS_HPP

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "output/destination.hpp"

namespace morvalen::synth {

class Destinations {
 public:
  // Resolves the JSON's destination and the page's, if any, and refuses (std::runtime_error,
  // a usage error) a destination that is one of `inputs` or the same file as another, compared
  // by device and inode where the file exists and by the normalised path where it does not.
  // With `writesJson` false (--check) nothing goes to the JSON's destination.
  Destinations(const std::optional<std::string>& json, const std::optional<std::string>& page,
               const std::vector<std::string>& inputs, bool writesJson, bool standardOutputClosed);

  // Refuses (DestinationConflict) a destination the synthesis writes itself: one of
  // `designFiles` or their folder, or a file in `logFolder`, where the flow's output is kept.
  // Paths from the current folder, as they are shown.
  void refuseTheRunsOwnFiles(const std::vector<std::string>& designFiles,
                             const std::string& logFolder) const;

  // Creates every temporary file: a destination that cannot be written fails here, before
  // the work. Throws std::runtime_error.
  void open();
  Destination& json() { return *json_; }
  Destination* page() { return page_.get(); }
  // Finishes every destination, then renames them into place with the ending signals blocked:
  // an interrupt or a failure before leaves every old file as it was. Answers false, renaming
  // nothing, when the run under way was asked to stop (run/signals.hpp).
  bool commit();

 private:
  std::unique_ptr<Destination> json_;
  std::unique_ptr<Destination> page_;
  bool writesJson_;
};

// A usage error found while resolving the destinations (exit status 2, with the --help hint).
struct DestinationConflict : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace morvalen::synth

#endif
