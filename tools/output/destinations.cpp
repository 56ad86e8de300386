// SPDX-License-Identifier: Apache-2.0
#include "output/destinations.hpp"

#include <fstream>
#include <string_view>

#include "run/signals.hpp"

namespace morvalen::synth {
namespace {

constexpr std::string_view kPageStart = "<!DOCTYPE html>";

// Whether a page may replace the regular file at `path`: it is empty, or a page itself. A JSON
// file there is far more likely an input named in the wrong place than an old page.
bool holdsAPage(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string start(kPageStart.size(), '\0');
  file.read(start.data(), static_cast<std::streamsize>(start.size()));
  return file.gcount() == 0 || start == kPageStart;
}

}  // namespace


Destinations::Destinations(const std::optional<std::string>& json,
                           const std::optional<std::string>& page,
                           const std::vector<std::string>& inputs, bool writesJson,
                           bool standardOutputClosed)
    : writesJson_(writesJson) {
  if (writesJson) json_ = std::make_unique<Destination>(json, standardOutputClosed);
  if (page) page_ = std::make_unique<Destination>(page, standardOutputClosed);
  if (json_ && page_ && page_->identity().sameAs(json_->identity()))
    throw DestinationConflict("--report and the output name the same destination");
  if (page_ && page_->replaces() && !holdsAPage(*page))
    throw DestinationConflict("--report " + page_->shownName() +
                              " would replace a file that is not a page");
  for (const Destination* destination : {json_.get(), page_.get()}) {
    if (destination == nullptr || destination->identity().standardOutput) continue;
    for (const std::string& input : inputs)
      if (inputIdentity(input).sameAs(destination->identity()))
        throw DestinationConflict((destination == page_.get() ? "--report " : "-o ") +
                                  destination->shownName() + " is one of the input files");
  }
}


void Destinations::open() {
  if (json_) json_->open();
  if (page_) page_->open();
}

void Destinations::commit() {
  if (json_) json_->finish();
  if (page_) page_->finish();
  const BlockedSignals blocked;
  if (json_) json_->rename();
  if (page_) page_->rename();
}

}  // namespace morvalen::synth
