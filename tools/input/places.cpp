// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <functional>
#include <map>

#include "input/input.hpp"
#include "text/text.hpp"

namespace morvalen::synth {

// Gives the index groups whose keys are equal, members ascending, because the sort puts equal
// hashes in index order. An index without a key joins no group. keyOf runs a second time for
// indexes whose hashes meet, so it must answer the same for the same index.
std::vector<std::vector<size_t>> equalKeyGroups(
    size_t count, const std::function<std::optional<std::string>(size_t)>& keyOf) {
  // Sorted by hash, so that only keys of equal hash are compared (and kept) at once.
  std::vector<std::pair<size_t, size_t>> hashed;
  for (size_t i = 0; i < count; ++i)
    if (const std::optional<std::string> key = keyOf(i))
      hashed.emplace_back(std::hash<std::string>{}(*key), i);
  std::sort(hashed.begin(), hashed.end());
  std::vector<std::vector<size_t>> groups;
  for (size_t start = 0; start < hashed.size();) {
    size_t stop = start + 1;
    while (stop < hashed.size() && hashed[stop].first == hashed[start].first) ++stop;
    // A hash held by one index cannot hide a duplicate, so its key is not built again.
    if (stop - start > 1) {
      std::map<std::string, std::vector<size_t>> byKey;
      for (size_t k = start; k < stop; ++k) byKey[*keyOf(hashed[k].second)].push_back(hashed[k].second);
      for (auto& [key, members] : byKey)
        if (members.size() > 1) groups.push_back(std::move(members));
    }
    start = stop;
  }
  // Hash order says nothing to a reader; sorting puts the group with the smallest first index in
  // front.
  std::sort(groups.begin(), groups.end());
  return groups;
}

void spliceFile(const ScannedFile& file, const std::function<std::string_view(size_t)>& pieceOf,
                const std::function<void(std::string_view)>& write) {
  const std::string_view bytes = file.bytes;
  size_t at = 0;
  for (size_t i = 0; i < file.instances.size(); ++i) {
    const std::string_view piece = pieceOf(i);
    // An empty piece leaves `at` where it was, so the bytes around that instance go out unchanged
    // with the next write.
    if (piece.empty()) continue;
    const size_t insertAt = file.instances[i].insertAt;
    // For {"a":1} with insertAt 6 this writes {"a":1, then the piece, and the brace follows later.
    write(bytes.substr(at, insertAt - at));
    write(piece);
    at = insertAt;
  }
  write(bytes.substr(at));
  if (!bytes.empty() && bytes.back() != '\n') write("\n");
}

std::string instanceLabel(const ScannedFile& file, const InstanceText& instance) {
  std::string label = file.label;
  // Appended piece by piece: a literal + a temporary string draws a false -Wrestrict at -O3.
  if (instance.text > 0) (label += '#') += std::to_string(instance.text + 1);
  if (instance.inArray) ((label += '[') += std::to_string(instance.position)) += ']';
  if (instance.hasName) (label += ' ') += printable(file.nameOf(instance));
  return label;
}

}  // namespace morvalen::synth
