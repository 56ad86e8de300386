// SPDX-License-Identifier: Apache-2.0
#include "history/key_parts.hpp"

#include <map>

#include <rapidjson/document.h>

#include "common/catalogue.hpp"
#include "explain/explain.hpp"
#include "input/numbers.hpp"
#include "store/cache.hpp"
#include "text/text.hpp"

namespace morvalen::synth::history {
namespace {

// Finds out why a block is synthesised again, by comparing the parts of its cache key with those
// of an earlier run. readEntries() reads a planned description through explain() and keeps a
// digest of each entry, and whyAgain() compares the digests and puts the difference into words.
// The digests serve only to tell equal from different. This constant limits how many changed
// entries are named.
constexpr size_t kNamedEntries = 3;

// An entry's label without its position: an entry moved in its list is the same entry.
std::string withoutPosition(const std::string& label) {
  // The label ctor_params[0] "Coeffs" becomes ctor_params "Coeffs"; one without brackets is
  // returned unchanged.
  const size_t open = label.find('[');
  const size_t close = label.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return label;
  return label.substr(0, open) + label.substr(close + 1);
}

}  // namespace

// Keeps the first 16 hex digits, 64 bits of the hash. With another length, entries recorded
// earlier would all compare as changed.
std::string partDigest(std::string_view bytes) {
  return store::toHex(store::sha256(bytes)).substr(0, 16);
}

// Fills only parts.entries; the other fields are left to the caller. Each return of false comes
// before the entries are cleared, so a failure leaves them as they were.
bool readEntries(const Plan& plan, const PlannedInstance& planned, KeyParts& parts) {
  const ScannedFile& file = plan.fileOf(planned);
  const InstanceText& instance = plan.textOf(planned);
  const std::string_view className = file.classNameOf(instance);
  const CatalogueEntry* block = findBlock(className);
  if (block == nullptr) return false;
  std::string buffer;
  rapidjson::Document description;
  parseInstance(sourceOf(file, instance), buffer, description, nullptr);
  rapidjson::Document design;
  std::vector<ReadEntry> read;
  if (explain(description, *block, design, &read).kind != Verdict::Kind::Readable) return false;
  parts.entries.clear();
  parts.entries.emplace_back("class_name", partDigest(className));
  for (const ReadEntry& entry : read) {
    std::string label(entry.list);
    ((label += '[') += std::to_string(entry.position)) += "] ";
    parts.entries.emplace_back(label + inDoubleQuotes(entry.row), partDigest(entry.text));
  }
  return true;
}

std::string whyAgain(const KeyParts* previous, const KeyParts& now) {
  if (previous == nullptr) return "first time";
  // A change to one of these three parts is the whole answer, and the entries are then not
  // compared.
  if (previous->plugin != now.plugin) return "the plug-in changed";
  if (previous->flow != now.flow) return "the flow library changed";
  if (previous->salt != now.salt) return "the cache salt changed";
  std::map<std::string, std::string> before;
  for (const auto& [label, digest] : previous->entries) before[withoutPosition(label)] = digest;
  std::vector<std::string> changes;
  for (const auto& [label, digest] : now.entries) {
    const auto found = before.find(withoutPosition(label));
    if (found == before.end())
      changes.push_back(label + " added");
    else if (found->second != digest)
      changes.push_back(label + " changed");
    // Entries found are taken out, so what remains in `before` was removed from the description.
    // The loop below goes over the previous entries again to name those in reading order, with
    // their old positions.
    if (found != before.end()) before.erase(found);
  }
  for (const auto& [label, digest] : previous->entries)
    if (before.contains(withoutPosition(label))) changes.push_back(label + " removed");
  // With no part changed, the description is not the cause, and the earlier record tells whether a
  // result had been stored at all.
  if (changes.empty())
    return previous->stored ? "its result is no longer in the cache"
                            : "its last synthesis was not kept in the cache";
  std::string why;
  for (size_t i = 0; i < changes.size() && i < kNamedEntries; ++i)
    (why += i == 0 ? "" : ", ") += changes[i];
  // Five changes give three names and then " and 2 more".
  if (changes.size() > kNamedEntries)
    ((why += " and ") += std::to_string(changes.size() - kNamedEntries)) += " more";
  return why;
}

}  // namespace morvalen::synth::history
