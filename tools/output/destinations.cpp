// SPDX-License-Identifier: Apache-2.0
#include "output/destinations.hpp"

#include "run/signals.hpp"

namespace morvalen::synth {

Destinations::Destinations(const std::optional<std::string>& json,
                           const std::optional<std::string>& page,
                           const std::vector<std::string>& inputs, bool writesJson,
                           bool standardOutputClosed)
    : writesJson_(writesJson) {
  if (writesJson) json_ = std::make_unique<Destination>(json, standardOutputClosed);
  if (page) page_ = std::make_unique<Destination>(page, standardOutputClosed);
  if (json_ && page_ && page_->identity().sameAs(json_->identity()))
    throw DestinationConflict("--report and the output name the same destination");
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
