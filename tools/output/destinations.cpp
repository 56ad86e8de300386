// SPDX-License-Identifier: Apache-2.0
#include "output/destinations.hpp"

#include <fstream>

#include "run/signals.hpp"

namespace morvalen::synth {
namespace {

// Whether the regular file at `path` starts like a JSON text: far more likely an input named
// in the wrong place (--report a.json b.json) than an old page to replace.
bool holdsJson(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char c = ' ';
  // Skips JSON white space up to the first other byte: "\n {" counts as JSON, "<html>" does not. A
  // file that is empty, blank or unreadable ends the loop with the stream failed and gives false.
  while (file.get(c) && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
  }
  return file && (c == '{' || c == '[');
}

}  // namespace


Destinations::Destinations(const std::optional<std::string>& json,
                           const std::optional<std::string>& page,
                           const std::vector<std::string>& inputs, bool writesJson,
                           bool standardOutputClosed)
    : writesJson_(writesJson) {
  if (writesJson) json_ = std::make_unique<Destination>(json, standardOutputClosed);
  if (page) page_ = std::make_unique<Destination>(page, standardOutputClosed);
  // Compared by identity, not by name, so two spellings of one file are caught, as are two
  // requests for standard output.
  if (json_ && page_ && page_->identity().sameAs(json_->identity()))
    throw DestinationConflict("--report and the output name the same destination");
  for (const Destination* destination : {json_.get(), page_.get()}) {
    if (destination == nullptr || destination->identity().standardOutput) continue;
    for (const std::string& input : inputs)
      if (inputIdentity(input).sameAs(destination->identity()))
        throw DestinationConflict((destination == page_.get() ? "--report " : "-o ") +
                                  destination->shownName() + " is one of the input files");
  }
  // The page's file is opened only when it is known to be regular, since reading a FIFO or device
  // here could block or consume data.
  if (page_ && page_->replaces() && holdsJson(*page))
    throw DestinationConflict("--report " + page_->shownName() +
                              " would replace a JSON file, not a page");
}


void Destinations::open() {
  if (json_) json_->open();
  if (page_) page_->open();
}

// Both files are complete before either takes its final name, so a write error in the page leaves
// the old JSON file untouched.
void Destinations::commit() {
  if (json_) json_->finish();
  if (page_) page_->finish();
  // One block spans both renames, so an ending signal cannot come between them and leave a new
  // JSON file beside an old page.
  const BlockedSignals blocked;
  if (json_) json_->rename();
  if (page_) page_->rename();
}

}  // namespace morvalen::synth
