// SPDX-License-Identifier: Apache-2.0
#include "support.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morvalen::synth::store::testing {

// The map is sorted by path, so two folders compare equal whatever order the iterator visits them
// in. A missing folder throws.
std::map<std::string, File> filesBelow(const fs::path& folder) {
  std::map<std::string, File> files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    // is_regular_file follows links, so a link to a file has to be ruled out separately.
    if (!item.is_regular_file() || item.is_symlink()) continue;
    struct stat status {};
    ::lstat(item.path().c_str(), &status);
    const std::string path = item.path().lexically_relative(folder).string();
    // The mask drops the file type: 0100644 becomes 0644.
    files[path] = File{path, slurp(item.path()), status.st_mode & 07777};
  }
  return files;
}

// Looks exactly one level down, in the shard folders; a temporary directly in the cache folder is
// not listed.
std::vector<std::string> temporariesIn(const fs::path& cacheFolder) {
  std::vector<std::string> names;
  for (const auto& shard : fs::directory_iterator(cacheFolder)) {
    if (!shard.is_directory()) continue;
    for (const auto& item : fs::directory_iterator(shard.path()))
      if (item.path().filename().string().starts_with(".tmp-"))
        names.push_back(item.path().string());
  }
  return names;
}

// The files cover a nested path, an empty file and three different modes. The seed is pasted into
// JSON and a path, so it must suit both.
Entry entryFrom(const std::string& seed, size_t fileBytes) {
  std::string large;
  large.reserve(fileBytes);
  // std::hash need only agree within one run of the program, and forked children share that.
  unsigned state = static_cast<unsigned>(std::hash<std::string>{}(seed));
  for (size_t i = 0; i < fileBytes; ++i) {
    // Unsigned overflow wraps by definition, so the sequence is repeatable.
    state = state * 1103515245u + 12345u;
    large += static_cast<char>(state >> 16);  // every byte value, NUL too
  }
  return Entry{"{\"seed\":\"" + seed + "\"}",
               {File{"design.txt", "design of " + seed + "\n", 0644},
                File{"reports/netlist/" + seed + ".bin", large, 0600},
                File{"run.sh", "#!/bin/sh\n", 0755}, File{"reports/empty", "", 0644}},
               "flow output of " + seed + "\n"};
}

// Hashing first makes keys of one shard differ in their other bytes.
Digest keyIn(std::uint8_t shard, unsigned number) {
  Digest key = sha256(std::to_string(number));
  key[0] = shard;
  return key;
}

// The NUL row needs its explicit length, or the string would end at "a". In the last row the file
// "a" comes second, yet "a/b" is named.
const std::vector<BadFiles> kBadFiles = {
    {"absolute", {{"/tmp/x", "", 0644}}, "/tmp/x", "an absolute path"},
    {"parent", {{"..", "", 0644}}, "..", "a \"..\" part in the path"},
    {"up and out", {{"../x", "", 0644}}, "../x", "a \"..\" part in the path"},
    {"down and out", {{"a/../../x", "", 0644}}, "a/../../x", "a \"..\" part in the path"},
    {"here", {{"a/./b", "", 0644}}, "a/./b", "a \".\" part in the path"},
    {"the folder itself", {{".", "", 0644}}, ".", "a \".\" part in the path"},
    {"empty", {{"", "", 0644}}, "", "an empty path"},
    {"two slashes", {{"a//b", "", 0644}}, "a//b", "an empty part in the path"},
    {"a slash at the end", {{"a/", "", 0644}}, "a/", "an empty part in the path"},
    {"NUL", {{std::string("a\0b", 3), "", 0644}}, "a\\x00b", "a NUL byte in the path"},
    {"twice", {{"a", "1", 0644}, {"a", "2", 0644}}, "a", "given twice"},
    {"file and folder",
     {{"a/b", "", 0644}, {"a", "", 0644}},
     "a/b",
     "below another file of the entry"},
};

}  // namespace morvalen::synth::store::testing
