// SPDX-License-Identifier: Apache-2.0
// Storing and finding: what comes back, what a damaged or foreign file gets, and what the
// cache says when its folder cannot be used or a write fails.
#include <csignal>
#include <stdexcept>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support.hpp"

namespace morvalen::synth::store::testing {
namespace {

// Drives a Cache on a scratch folder through storing, finding and opening, then alters the entry
// files on disk and checks what find makes of them. Failures of a store come back as an optional
// warning, while a folder that cannot be used makes the constructor throw, which openError turns
// into text. Conditions that would disturb the test process, such as a file size limit or a change
// of user, are set in a child that answers with a string. The damage tests take an entry's bytes
// from its file, write altered ones in its place and compare the results with the cache's
// counters.
class CacheStore : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  const std::string folder = scratch / "cache";
};

TEST_F(CacheStore, GivesBackWhatWasStored) {
  Cache cache(folder);
  // One entry with contents and one with nothing in it: an empty entry is still a hit, distinct
  // from a key that was not stored.
  const Entry entries[] = {entryFrom("large", 300000), Entry{}};
  const Digest keys[] = {sha256("large"), sha256("empty")};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(cache.store(keys[i], entries[i]), std::nullopt);
    EXPECT_EQ(cache.find(keys[i]), entries[i]);
  }
  EXPECT_EQ(cache.find(sha256("never stored")), std::nullopt);
  EXPECT_EQ(cache.stats(), (Stats{.hits = 2, .misses = 1, .stores = 2}));
  // Another run, opening the same folder, finds them too.
  Cache again(folder);
  EXPECT_EQ(again.find(keys[0]), entries[0]);
}

TEST_F(CacheStore, KeepsEachEntryInItsShardUnderItsHex) {
  Cache cache(folder);
  const Digest key = sha256("placed");
  ASSERT_EQ(cache.store(key, entryFrom("placed")), std::nullopt);
  const std::string hex = toHex(key);
  // The shard is the first two hex digits and the file name is the whole hex, so a key starting
  // ba78 lies in ba/ under its full name, ba78 included.
  EXPECT_EQ(cache.pathOf(key), fs::absolute(folder).string() + "/" + hex.substr(0, 2) + "/" + hex);
  EXPECT_TRUE(fs::is_regular_file(cache.pathOf(key)));
  EXPECT_TRUE(slurp(fs::path(folder) / "CACHEDIR.TAG")
                  .starts_with("Signature: 8a477f597d28d172789f06886806bc55\n"));
  EXPECT_TRUE(temporariesIn(folder).empty());
}

TEST_F(CacheStore, ALaterStoreReplacesTheEntry) {
  Cache cache(folder);
  const Digest key = sha256("key");
  ASSERT_EQ(cache.store(key, entryFrom("first")), std::nullopt);
  ASSERT_EQ(cache.store(key, entryFrom("second")), std::nullopt);
  EXPECT_EQ(cache.find(key), entryFrom("second"));
}

TEST_F(CacheStore, AFolderGivenRelativeStaysWhereItWasWhenOpened) {
  const fs::path before = fs::current_path();
  fs::current_path(scratch.path());
  Cache cache("relative");
  // The working folder changes back before the store. A cache that resolved its path at each use
  // would now write below the old working folder, not in scratch.
  fs::current_path(before);
  ASSERT_EQ(cache.store(sha256("key"), entryFrom("a")), std::nullopt);
  EXPECT_EQ(cache.folder(), "relative");
  EXPECT_TRUE(fs::is_regular_file(scratch.path() / "relative" / "CACHEDIR.TAG"));
  EXPECT_TRUE(cache.pathOf(sha256("key")).starts_with(scratch.path().string()));
}

// An entry takes up to a quarter of the maximum size; a larger one is a warning.
TEST_F(CacheStore, AnEntryLargerThanAQuarterOfTheBoundIsAWarning) {
  // A quarter of 16000 is 4000: the first entry fits with what the format adds to it, while the
  // second is over by its contents alone.
  Cache cache(folder, 16000);
  EXPECT_EQ(cache.store(sha256("large"), entryFrom("large", 3000)), std::nullopt);
  EXPECT_EQ(cache.find(sha256("large")), entryFrom("large", 3000));
  const Digest key = sha256("key");
  const auto warning = cache.store(key, entryFrom("big", 5000));
  ASSERT_TRUE(warning);
  EXPECT_TRUE(warning->starts_with("cannot store " + toHex(key) + " in the cache " + folder +
                                   ": the entry's "))
      << *warning;
  // The entry's own byte count stands between the two matched parts and is left unchecked, as it
  // depends on the format.
  EXPECT_NE(warning->find(" bytes are more than an entry may take (1/4 of the maximum size, "
                          "4000 bytes)"),
            std::string::npos)
      << *warning;
  EXPECT_EQ(cache.find(key), std::nullopt);
  EXPECT_EQ(cache.stats().storeFailures, 1u);
}

// Run in a child, whose file size limit makes every write past `limit` bytes fail (EFBIG), as
// a full disk does; SIGXFSZ ignored so that the write answers the error instead.
std::string withFileSizeLimit(rlim_t limit, const std::function<std::string()>& body) {
  return answerInChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    // Sets the soft and the hard limit. Limits and signal handling belong to a process, so the
    // parent can go on writing files normally.
    const rlimit size{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &size) != 0) return std::string("setrlimit failed");
    return body();
  });
}

TEST_F(CacheStore, AFailedWriteIsAWarningAndLeavesTheOldEntry) {
  Cache cache(folder);
  const Digest key = sha256("key");
  ASSERT_EQ(cache.store(key, entryFrom("old")), std::nullopt);
  const std::string answer = withFileSizeLimit(4096, [&] {
    const auto warning = cache.store(key, entryFrom("new", 100000));
    if (!warning) return std::string("stored past the limit");
    // The failure is counted in the child's copy of the cache, so it has to be checked here; the
    // parent's counters do not see it.
    if (cache.stats().storeFailures != 1) return std::string("not counted");
    return *warning;
  });
  EXPECT_EQ(answer, "cannot store " + toHex(key) + " in the cache " + folder + ": File too large");
  EXPECT_EQ(cache.find(key), entryFrom("old"));
  EXPECT_TRUE(temporariesIn(folder).empty());
}

TEST_F(CacheStore, RefusesAnEntryThatCouldNotBeRestored) {
  Cache cache(folder);
  // The same table that restore is tested with: what could not be written back is already refused
  // when stored, with the same reason.
  for (const BadFiles& bad : kBadFiles) {
    const Digest key = sha256(bad.name);
    const auto warning = cache.store(key, Entry{"{}", bad.files, ""});
    EXPECT_EQ(warning, "cannot store " + toHex(key) + " in the cache " + folder + ": its file " +
                           bad.path + ": " + bad.why)
        << bad.name;
    EXPECT_EQ(cache.find(key), std::nullopt) << bad.name;
  }
}

TEST(CacheOpen, MakesTheFolderAndItsParents) {
  ScratchFolder scratch;
  Cache cache(scratch / "a/b/cache");
  EXPECT_TRUE(fs::is_regular_file(scratch.path() / "a/b/cache/CACHEDIR.TAG"));
  EXPECT_EQ(cache.maxSize(), kDefaultMaxSize);
}

std::string openError(const std::string& folder) {
  try {
    Cache cache(folder);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "opened";
}

TEST(CacheOpen, RefusesWhatCannotHoldACache) {
  ScratchFolder scratch;
  writeFile(scratch / "file", "text");
  const std::string file = scratch / "file";
  // This path leads through a regular file, so making the folder fails with the system's own
  // error, unlike the path that names the file itself.
  const std::string below = scratch / "file/cache";
  EXPECT_EQ(openError(file), "cannot use the cache " + file + ": not a folder");
  EXPECT_EQ(openError(below), "cannot use the cache " + below + ": Not a directory");
  EXPECT_EQ(openError(""), "cannot use the cache : no folder named");
}

TEST(CacheOpen, RefusesAFolderItCannotWrite) {
  ScratchFolder scratch;
  const std::string folder = scratch / "cache";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  // Lets nobody pass through the scratch folder, so that the refusal comes from the cache folder
  // and not from its parent.
  fs::permissions(scratch.path(), fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  // Root writes whatever the permissions say: the check runs as nobody then.
  const std::string answer = answerInChild([&] {
    // The group is changed first: once the process has given up root, it may no longer change it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      return std::string("skip: running as root, and cannot become nobody");
    return openError(folder);
  });
  // The child can only answer with text, so a skip travels as a prefix of six characters, cut off
  // here to leave the reason.
  if (answer.starts_with("skip: ")) GTEST_SKIP() << answer.substr(6);
  EXPECT_EQ(answer, "cannot use the cache " + folder + ": Permission denied");
}

TEST(CacheOpen, RefusesAFolderWhereWritesFail) {
  ScratchFolder scratch;
  const std::string folder = scratch / "cache";
  // A limit of 0 still allows folders and empty files to be made but fails the first byte written,
  // so opening has to write something to notice.
  EXPECT_EQ(withFileSizeLimit(0, [&] { return openError(folder); }),
            "cannot use the cache " + folder + ": File too large");
}

// Damage: an entry's file altered in place, as a disk, a crash or another program leaves it.
class CacheDamage : public CacheStore {
 protected:
  Cache cache{folder};
  const Digest key = sha256("key");
  // Kept small because one test writes and reads the whole file once for each of its bytes.
  const Entry entry = entryFrom("damaged", 20);
  // Returns the bytes of the stored file as a base for altered ones. Calling it again puts a good
  // entry back.
  std::string store() {
    EXPECT_EQ(cache.store(key, entry), std::nullopt);
    return slurp(cache.pathOf(key));
  }
};

TEST_F(CacheDamage, EveryChangedByteIsAMiss) {
  const std::string good = store();
  std::uint64_t damaged = 0;
  for (size_t at = 0; at < good.size(); ++at) {
    std::string bad = good;
    // Flipping the lowest bit always gives a different byte. Each round starts from the good
    // bytes, so exactly one byte is wrong at a time.
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    writeFile(cache.pathOf(key), bad);
    ASSERT_EQ(cache.find(key), std::nullopt) << "byte " << at << " of " << good.size();
    // The format version's bytes read as another version's entry: a miss, left for a store.
    const bool otherVersion = at >= 8 && at < 12;
    // A damaged file is removed by the find that meets it, while one of another version stays.
    // Bytes 8 to 11 hold the version, so the damaged count ends four below the file's size and the
    // misses equal it.
    EXPECT_EQ(fs::exists(cache.pathOf(key)), otherVersion) << "byte " << at;
    damaged += otherVersion ? 0 : 1;
  }
  EXPECT_EQ(cache.stats().damaged, damaged);
  EXPECT_EQ(cache.stats().misses, good.size());
  EXPECT_EQ(cache.stats().hits, 0u);
}

TEST_F(CacheDamage, ATruncatedLongerOrForeignFileIsAMiss) {
  const std::string good = store();
  const Digest otherKey = sha256("other");
  ASSERT_EQ(cache.store(otherKey, entry), std::nullopt);
  // The same contents under another key, intact in itself: being whole is not enough, a file must
  // also belong to the key asked for.
  const std::string otherKeys = slurp(cache.pathOf(otherKey));
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"zero-length", ""},
      {"the header alone", good.substr(0, 76)},
      {"half", good.substr(0, good.size() / 2)},
      {"one byte short", good.substr(0, good.size() - 1)},
      {"one byte more", good + '\0'},
      {"twice", good + good},
      {"a text file", "synth_info\n"},
      {"another key's entry", otherKeys},
  };
  for (const auto& c : cases) {
    store();
    writeFile(cache.pathOf(key), c.bytes);
    EXPECT_EQ(cache.find(key), std::nullopt) << c.name;
    EXPECT_FALSE(fs::exists(cache.pathOf(key))) << c.name << " is left";
    // And the next run's store mends it.
    EXPECT_EQ(cache.find(key), std::nullopt) << c.name;
    store();
    EXPECT_EQ(cache.find(key), entry) << c.name;
  }
  EXPECT_EQ(cache.stats().damaged, std::size(cases));
}

// A payload altered and its checksum made to match, as only a deliberate writer does: read
// without harm, and a miss unless it is whole.
std::string resealed(std::string bytes) {
  // The checksum is 32 raw bytes at offset 12 and covers everything from offset 44 (12 + 32) on.
  // The bytes given must therefore number at least 44, or substr throws.
  const Digest checksum = sha256(std::string_view(bytes).substr(44));
  bytes.replace(12, 32, reinterpret_cast<const char*>(checksum.data()), 32);
  return bytes;
}

TEST_F(CacheDamage, AMalformedPayloadWithAMatchingChecksumIsAMiss) {
  const std::string good = store();
  // The 44 bytes up to the end of the checksum and 32 more that it covers.
  constexpr size_t kPayload = 76;
  std::string hugeCount = good.substr(0, kPayload);  // no texts, 2^63 files
  // The count is eight bytes, lowest first: seven zeros and then 0x80, which is 0x80 * 2^56 =
  // 2^63. It has to be checked against the bytes left before room is made for that many files.
  hugeCount += std::string(16, '\0') + std::string(7, '\0') + '\x80';
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a byte more", good + 'x'},
      {"a byte less", good.substr(0, good.size() - 1)},
      {"no payload", good.substr(0, kPayload)},
      {"a text longer than the file", good.substr(0, kPayload) + std::string(7, '\xff') + '\x7f'},
      {"more files than bytes", hugeCount},
  };
  for (const auto& c : cases) {
    // With the checksum matching, the refusal has to come from reading the payload itself.
    writeFile(cache.pathOf(key), resealed(c.bytes));
    EXPECT_EQ(cache.find(key), std::nullopt) << c.name;
  }
  EXPECT_EQ(cache.stats().damaged, std::size(cases));
  // The same resealing of the good bytes is the good entry: the cases differ only as named.
  writeFile(cache.pathOf(key), resealed(good));
  EXPECT_EQ(cache.find(key), entry);
}

TEST_F(CacheDamage, ALinkOrFolderInAnEntrysPlaceIsAMiss) {
  const std::string good = store();
  const std::string outside = scratch / "outside";
  // The link's target holds the good bytes, so only the link itself can make this a miss.
  writeFile(outside, good);
  fs::remove(cache.pathOf(key));
  fs::create_symlink(outside, cache.pathOf(key));
  EXPECT_EQ(cache.find(key), std::nullopt) << "a link to a good entry was followed";
  // Does nothing if the find has already taken the link away, so the folder can be made either
  // way.
  fs::remove(cache.pathOf(key));
  fs::create_directory(cache.pathOf(key));
  EXPECT_EQ(cache.find(key), std::nullopt);
  EXPECT_EQ(slurp(outside), good);
}

TEST_F(CacheDamage, AHalfWrittenTemporaryIsNeverServed) {
  const std::string good = store();
  // With the entry gone, a hit could only come from one of the temporaries written below.
  fs::remove(cache.pathOf(key));
  // A writer that died between its write and its rename leaves this beside the entries.
  const fs::path shard = fs::path(cache.pathOf(key)).parent_path();
  writeFile(shard / ".tmp-elsewhere-1-1", good.substr(0, good.size() / 2));
  EXPECT_EQ(cache.find(key), std::nullopt);
  writeFile(shard / ".tmp-elsewhere-1-2", good);
  EXPECT_EQ(cache.find(key), std::nullopt) << "a whole temporary is not an entry until renamed";
  // The temporaries are not taken for damaged entries either, and the store that follows works
  // with them still lying in the shard.
  EXPECT_EQ(cache.stats().damaged, 0u);
  store();
  EXPECT_EQ(cache.find(key), entry);
}

}  // namespace
}  // namespace morvalen::synth::store::testing
