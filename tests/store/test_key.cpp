// SPDX-License-Identifier: Apache-2.0
// Keys: SHA-256 itself, fields that no concatenation can confuse, and files hashed in blocks.
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"

namespace morvalen::synth::store::testing {
namespace {

TEST(CacheKey, Sha256OfKnownTexts) {
  EXPECT_EQ(toHex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(toHex(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CacheKey, NoTwoListsOfFieldsGiveOneKey) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // Each list's names and bytes, run together, read "classabsalt" or close to it.
  const std::vector<Fields> lists = {
      {},
      {{"class", "ab"}, {"salt", ""}},
      {{"class", "a"}, {"bsalt", ""}},
      {{"clas", "sab"}, {"salt", ""}},
      {{"class", "absalt"}},
      {{"classabsalt", ""}},
      {{"", "classabsalt"}},
      {{"class", "ab"}},
      {{"salt", ""}, {"class", "ab"}},
      {{"class", std::string("ab\0", 3)}, {"salt", ""}},
      {{"class", "ab"}, {"salt", ""}, {"", ""}},
      // Without the names' lengths the first two would be one stream; without the bytes'
      // lengths, the last two.
      {{"a", ""}, {"b", ""}},
      {{std::string("a\0\0\0\0\0\0\0\0b", 10), ""}},
      {{"a", ""}, {"c", ""}},
      {{"a", std::string("\1\0\0\0\0\0\0\0c", 9)}},
  };
  std::set<Digest> keys;
  for (const Fields& fields : lists) {
    KeyBuilder builder;
    for (const auto& [name, bytes] : fields) builder.add(name, bytes);
    keys.insert(builder.digest());
  }
  EXPECT_EQ(keys.size(), lists.size());
}

TEST(CacheKey, DigestLeavesTheBuilderOpen) {
  KeyBuilder builder;
  builder.add("class", "morvalenFirSrSym");
  const Digest first = builder.digest();
  EXPECT_EQ(builder.digest(), first);
  builder.add("salt", "1");
  EXPECT_NE(builder.digest(), first);
  EXPECT_EQ(builder.digest(),
            KeyBuilder().add("class", "morvalenFirSrSym").add("salt", "1").digest());
  // A file's digest stands for its bytes: the same key as the digest's bytes themselves.
  const Digest library = sha256("library bytes");
  EXPECT_EQ(KeyBuilder().add("flow", library).digest(),
            KeyBuilder()
                .add("flow", std::string_view(reinterpret_cast<const char*>(library.data()), 32))
                .digest());
}

TEST(CacheKey, AFileHashesAsItsBytes) {
  ScratchFolder scratch;
  // Around the read block of 64 KiB, and several blocks.
  for (const size_t size : {0u, 1u, 65535u, 65536u, 65537u, 300001u}) {
    const std::string bytes = entryFrom("file", size).files[1].bytes;
    writeFile(scratch / "library.so", bytes);
    EXPECT_EQ(hashFile(scratch / "library.so"), sha256(bytes)) << size << " bytes";
  }
}

TEST(CacheKey, AFileThatCannotBeReadThrowsItsName) {
  ScratchFolder scratch;
  const std::string missing = scratch / "missing.so";
  const std::string folder = scratch.path().string();
  const std::pair<std::string, std::string> cases[] = {
      {missing, "cannot read " + missing + ": No such file or directory"},
      {folder, "cannot read " + folder + ": Is a directory"},
  };
  for (const auto& [path, message] : cases) {
    try {
      hashFile(path);
      ADD_FAILURE() << path << " was hashed";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
}

}  // namespace
}  // namespace morvalen::synth::store::testing
