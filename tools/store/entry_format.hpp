// SPDX-License-Identifier: Apache-2.0
// An entry's file:
//   "MVSCACHE"   8 bytes
//   version      4 bytes  (kFormatVersion)
//   checksum    32 bytes  SHA-256 of all that follows
//   key         32 bytes
//   payload: synthInfo, flowOutput, the bytes of the output left out (8 bytes), the file count,
//   then each file's path, mode and bytes; texts as an 8-byte length and the bytes, the mode as 4
//   bytes; numbers little-endian.
// The file ends where the payload does.
#ifndef MORVALEN_TOOLS_STORE_ENTRY_FORMAT_HPP
#define MORVALEN_TOOLS_STORE_ENTRY_FORMAT_HPP

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/cache.hpp"

namespace morvalen::synth::store {

inline constexpr std::uint32_t kFormatVersion = 2;

std::string serialize(const Digest& key, const Entry& entry);

enum class Reading { Read, OtherVersion, Damaged };
// Reads `bytes` into `entry`: Damaged unless they are a whole entry of this version for `key`.
Reading deserialize(const Digest& key, std::string_view bytes, Entry& entry);

// Which of `files` cannot be restored and why, or nothing: each path '/'-separated parts below
// the folder, none empty, "." or ".." (so neither absolute nor escaping), without NUL; no path
// twice; no path both a file's and a folder's.
struct FileProblem {
  std::string_view path;
  std::string why;
};
std::optional<FileProblem> filesProblem(const std::vector<File>& files);

}  // namespace morvalen::synth::store

#endif
