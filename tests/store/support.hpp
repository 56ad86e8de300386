// SPDX-License-Identifier: Apache-2.0
// What the cache's tests share: a scratch folder, files read and written whole, entries made
// from a seed, and a child process that answers a text.
#ifndef MORVALEN_TESTS_CACHE_SUPPORT_HPP
#define MORVALEN_TESTS_CACHE_SUPPORT_HPP

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

#include "child_process.hpp"
#include "read_file.hpp"
#include "scratch_folder.hpp"
#include "store/cache.hpp"

namespace morvalen::synth::store::testing {

namespace fs = std::filesystem;

// The tests' scratch folder.
class ScratchFolder : public morvalen::test::ScratchFolder {
 public:
  ScratchFolder() : morvalen::test::ScratchFolder("morvalen-cache-test") {}
};

using morvalen::test::slurp;
using morvalen::test::writeFile;

// Every regular file below `folder`, by its relative path, with its bytes and permission bits.
std::map<std::string, File> filesBelow(const fs::path& folder);
// The names of the files in the cache's shard folders that are temporaries.
std::vector<std::string> temporariesIn(const fs::path& cacheFolder);

// An entry whose every byte follows from `seed`, with `fileBytes` bytes in its larger file.
Entry entryFrom(const std::string& seed, size_t fileBytes = 100);
// A key whose first byte, and so shard, is `shard`, told apart by `number`.
Digest keyIn(std::uint8_t shard, unsigned number);

// Entries' files that neither store nor restore takes, with the path named and why.
struct BadFiles {
  const char* name;
  std::vector<File> files;
  std::string path;
  std::string why;
};
extern const std::vector<BadFiles> kBadFiles;

using morvalen::test::answerInChild;
using morvalen::test::ChildBody;

}  // namespace morvalen::synth::store::testing

#endif
