// SPDX-License-Identifier: Apache-2.0
#include "run/plan.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/description.hpp"
#include "explain/explain.hpp"
#include "text/text.hpp"

namespace morvalen::synth {
namespace {

// Reads FILE or standard input; false after reporting a fault of the file.
bool readFile(const std::string& path, ScannedFile& file, LoadObserver& observer) {
  // The label is set before the first step that can fail, so messages and results built from this
  // file can name it even when it was never opened.
  file.label = path == "-" ? "<stdin>" : printable(path);
  const auto problem = [&](std::string line) { observer.problem(std::move(line)); };
  if (path == "-") return scanFile(STDIN_FILENO, file, problem);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    observer.problem(file.label + ": cannot read: " + std::strerror(errno));
    return false;
  }
  // The answer is held so that the descriptor is closed whether the scan succeeded or not.
  // Standard input returned earlier and is left open.
  const bool scanned = scanFile(fd, file, problem);
  ::close(fd);
  return scanned;
}

// Why the tool refuses the instance before any synthesis (empty when it does not).
std::string refusal(const ScannedFile& file, const InstanceText& instance,
                    const ClassResolver& resolve, PlannedInstance& planned) {
  // The order matters: the class name is read from the text only once the instance is known to
  // have one.
  if (!instance.isObject) return "not an instance description (a JSON object)";
  if (!instance.hasClassName)
    return "no string \"class_name\" (morvalen-synth --list shows the classes)";
  // The resolver's answer serves directly as the reason: it is empty when `planned` was filled in,
  // and otherwise says why nothing takes the class.
  return resolve(file.classNameOf(instance), planned);
}

// `result.instance` keeps its default of 0, since a refused instance never gets a place in the
// run. The label and place are what identify it.
InstanceResult refusedResult(const ScannedFile& file, const InstanceText& instance,
                             std::string reason) {
  InstanceResult result;
  result.label = instanceLabel(file, instance);
  result.place = placeOf(file, instance);
  result.outcome = Outcome::Refused;
  result.cause = Cause::Input;
  result.reason = std::move(reason);
  return result;
}

// Reports every set of instances that would write one design file; false when there is one.
bool designNamesAreDistinct(const Plan& plan, LoadObserver& observer) {
  // An instance without a name gives no key. The dereference in the message below relies on a
  // group holding only instances that gave one.
  const auto designOf = [&](size_t i) -> std::optional<std::string> {
    const InstanceText& instance = plan.textOf(plan.instances[i]);
    if (!instance.hasName) return std::nullopt;
    return designNameFrom(plan.fileOf(plan.instances[i]).nameOf(instance));
  };
  const auto groups = equalKeyGroups(plan.instances.size(), designOf);
  // Each member of a group is reported, not just the later ones: three instances sharing a name
  // give three refusals, each saying "shared by 3 instances".
  for (const std::vector<size_t>& group : groups)
    for (const size_t i : group) {
      const PlannedInstance& planned = plan.instances[i];
      observer.refused(
          refusedResult(plan.fileOf(planned), plan.textOf(planned),
                        "design name " + printable(*designOf(i)) + " is shared by " +
                            std::to_string(group.size()) +
                            " instances, whose design files would overwrite each other"));
    }
  return groups.empty();
}

}  // namespace

std::string unknownClass(std::string_view className) { return unknownClassMessage(className); }

std::string catalogueResolver(std::string_view className, PlannedInstance& planned) {
  planned.block = findBlock(className);
  return planned.block == nullptr ? unknownClass(className) : std::string();
}

std::optional<Plan> load(const std::vector<std::string>& paths, const ClassResolver& resolve,
                         LoadObserver& observer) {
  std::vector<ScannedFile> files(paths.size());
  bool accepted = true;
  // `readFile` stands left of `&&` so that it runs for every path. With the operands swapped, the
  // first fault would short-circuit the rest, and later files would be neither read nor reported.
  for (size_t f = 0; f < paths.size(); ++f)
    accepted = readFile(paths[f], files[f], observer) && accepted;
  return planFiles(std::move(files), resolve, observer, accepted);
}

std::optional<Plan> planFiles(std::vector<ScannedFile> files, const ClassResolver& resolve,
                              LoadObserver& observer, bool accepted) {
  Plan plan;
  plan.files = std::move(files);
  size_t total = 0;
  for (const ScannedFile& file : plan.files) total += file.instances.size();
  // Once a file has failed, no instance will be kept, so nothing is reserved.
  plan.instances.reserve(accepted ? total : 0);
  for (size_t f = 0; f < plan.files.size(); ++f) {
    const ScannedFile& file = plan.files[f];
    for (size_t i = 0; i < file.instances.size(); ++i) {
      // The instance is recorded by indices, not pointers, so the entry stays valid when the plan
      // is moved or returned. It needs `plan.files` to keep its order and contents.
      PlannedInstance planned{static_cast<uint32_t>(f), static_cast<uint32_t>(i)};
      const InstanceText& instance = file.instances[i];
      std::string why = refusal(file, instance, resolve, planned);
      if (!why.empty()) {
        observer.refused(refusedResult(file, instance, std::move(why)));
        // From here on instances are still checked, so that every refusal is told, but none is
        // added. The list may then be partial, which is why it must not leave this function.
        accepted = false;
      } else if (accepted) {
        plan.instances.push_back(planned);
      }
    }
  }
  // Design names are compared only when nothing was refused, because only then does
  // `plan.instances` hold every instance.
  accepted = accepted && designNamesAreDistinct(plan, observer);
  // The observer hears the end of loading on both outcomes, after the last possible refusal and
  // before the return.
  observer.loaded();
  if (!accepted) return std::nullopt;
  return plan;
}

InstancePlace placeOf(const ScannedFile& file, const InstanceText& instance) {
  InstancePlace place{
      .file = file.label, .text = instance.text, .index = std::nullopt, .name = std::nullopt};
  if (instance.inArray) place.index = instance.position;
  if (instance.hasName) place.name = std::string(file.nameOf(instance));
  return place;
}

void keepShare(Plan& plan, const Shard& shard) {
  std::vector<PlannedInstance> share;
  // `i` is the place before anything is dropped. For shard 2/3, places 1, 4 and 7 stay, as 1 % 3 +
  // 1 = 2. Afterwards they are places 0, 1 and 2, and the run numbers its results by these.
  // `holds` divides by the count, so it must not be 0.
  for (size_t i = 0; i < plan.instances.size(); ++i)
    if (shard.holds(i)) share.push_back(plan.instances[i]);
  plan.instances = std::move(share);
}

}  // namespace morvalen::synth
