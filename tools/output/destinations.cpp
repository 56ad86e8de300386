// SPDX-License-Identifier: Apache-2.0
#include "output/destinations.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "run/signals.hpp"
#include "text/text.hpp"

namespace morvalen::synth {
namespace {

namespace fs = std::filesystem;

// The absolute path of what is or would be at `path`, links resolved, as a destination's own.
fs::path placeOf(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  // The part of the path that exists is resolved and the rest kept as named, so a file or folder
  // not made yet still gets a place to compare.
  const fs::path canonical = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : canonical;
}

// Compares whole components, not characters: "/w/logs/a" is within "/w/logs" but "/w/logs2" is
// not. A path equal to the folder counts as within it.
bool within(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

// Whether the regular file at `path` starts like a JSON text: far more likely an input named
// in the wrong place (--report a.json b.json) than an old page to replace.
bool holdsJson(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // An empty file, one of white space alone or one that cannot be opened leaves the stream failed,
  // and the answer is then false.
  char c = ' ';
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
  // Without a JSON to write json_ stays null, which is why the loops, open() and commit() test
  // both pointers.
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
  // The order of the tests matters: replaces() holds only for an existing regular file, so a FIFO
  // or a device is never opened and read here.
  if (page_ && page_->replaces() && holdsJson(*page))
    throw DestinationConflict("--report " + page_->shownName() +
                              " would replace a JSON file, not a page");
}

void Destinations::refuseTheRunsOwnFiles(const std::vector<std::string>& designFiles,
                                         const std::string& logFolder) const {
  const fs::path logs = placeOf(logFolder);
  std::map<fs::path, fs::path> folders;  // each folder of design files, resolved once
  for (const Destination* destination : {json_.get(), page_.get()}) {
    if (destination == nullptr || destination->identity().path.empty()) continue;
    const fs::path target = destination->identity().path;
    const std::string named =
        (destination == page_.get() ? "--report " : "-o ") + destination->shownName();
    // Tested before within(), which also holds for the folder itself, so that this case gets its
    // own message.
    if (target == logs) throw DestinationConflict(named + " is the folder of the flow's logs");
    if (within(target, logs))
      throw DestinationConflict(named + " is in " + printable(logFolder) +
                                ", where the flow's output is kept");
    for (const fs::path design : designFiles) {
      // The map outlives the loop over destinations, so the page's turn reuses the folders
      // resolved for the JSON's.
      auto [folder, added] = folders.try_emplace(design.parent_path());
      if (added) folder->second = placeOf(design.parent_path());
      if (target == folder->second)
        throw DestinationConflict(named + " is the folder of the design files");
      // Only the folder is resolved; the name is compared as given. With "out" resolved to
      // "/w/out", the design file "out/a.v" matches the target "/w/out/a.v".
      if (target.filename() == design.filename() && target.parent_path() == folder->second)
        throw DestinationConflict(named + " is a design file of this run (" +
                                  printable(design.string()) + ")");
    }
  }
}

// If the page cannot be opened, the exception leaves the JSON's temporary file to its
// Destination's destructor.
void Destinations::open() {
  if (json_) json_->open();
  if (page_) page_->open();
}

bool Destinations::commit() {
  // Both are finished before either is renamed: a full disk met while finishing the page must not
  // leave a new JSON beside an old page.
  if (json_) json_->finish();
  if (page_) page_->finish();
  // Blocked before the stop is looked at: a signal arriving between the test and the renames would
  // otherwise end the run with one file replaced and the other not.
  const BlockedSignals blocked;
  if (stoppingSignal() != 0) return false;
  if (json_) json_->rename();
  if (page_) page_->rename();
  return true;
}

}  // namespace morvalen::synth
