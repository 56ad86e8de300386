// SPDX-License-Identifier: Apache-2.0
// The plan of a run: every FILE read, every instance checked and given what takes it, before
// any instance is worked on.
#ifndef MORVALEN_TOOLS_RUN_PLAN_HPP
#define MORVALEN_TOOLS_RUN_PLAN_HPP

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <morvalen/morvalen_ip.h>

#include "common/catalogue.hpp"
#include "input/input.hpp"
#include "run/result.hpp"

namespace morvalen::synth {

// One instance of the run, by its file and its place there, with what takes it.
struct PlannedInstance {
  uint32_t file = 0;
  uint32_t index = 0;
  MorvalenEntryPoint entryPoint = nullptr;  // synthesis
  const CatalogueEntry* block = nullptr;    // --check
};

struct Plan {
  std::vector<ScannedFile> files;
  std::vector<PlannedInstance> instances;

  const ScannedFile& fileOf(const PlannedInstance& planned) const { return files[planned.file]; }
  const InstanceText& textOf(const PlannedInstance& planned) const {
    return files[planned.file].instances[planned.index];
  }
};

// A share of a run (--shard K/N): the instances whose place in the run, from 0, is K - 1
// modulo N.
struct Shard {
  unsigned index = 1;  // K, from 1
  unsigned count = 1;  // N
  bool holds(size_t instance) const { return instance % count + 1 == index; }
};

// The place of `instance` in `file`, as InstanceResult::place holds it.
InstancePlace placeOf(const ScannedFile& file, const InstanceText& instance);

// Keeps only the instances of the share.
void keepShare(Plan& plan, const Shard& shard);

// What loading finds, as it finds it: faults of the files, instances refused, and the end of
// the faults (the message lines show a bounded number of them).
class LoadObserver {
 public:
  virtual ~LoadObserver() = default;
  virtual void problem(std::string line) = 0;
  virtual void refused(const InstanceResult& result) = 0;
  virtual void loaded() = 0;
};

// Finds what takes an instance of a class: sets it in `planned`, or answers why not.
using ClassResolver =
    std::function<std::string(std::string_view className, PlannedInstance& planned)>;

// The class's row in the tables compiled into the tool (--check).
std::string catalogueResolver(std::string_view className, PlannedInstance& planned);

// "unknown class NAME (morvalen-synth --list shows the classes)"
std::string unknownClass(std::string_view className);

// Reads every FILE ("-" for standard input) and checks every instance: each is an object with a
// string "class_name" of a class `resolve` knows, and no two share a design name. Nothing when
// anything was found (told to `observer`).
std::optional<Plan> load(const std::vector<std::string>& paths, const ClassResolver& resolve,
                         LoadObserver& observer);

// The same for files already read (`accepted`: without a fault of their own), as a front end
// that holds its instances in memory gives them.
std::optional<Plan> planFiles(std::vector<ScannedFile> files, const ClassResolver& resolve,
                              LoadObserver& observer, bool accepted = true);

}  // namespace morvalen::synth

#endif
