// SPDX-License-Identifier: Apache-2.0
// The size bound: the cache's usage counted as it is stored, its least recently used entries
// evicted when it goes over, with last uses set explicitly as modification times.
#include <ctime>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "support.hpp"

namespace morvalen::synth::store::testing {
namespace {

constexpr std::time_t kLongAgo = 1'000'000'000;  // 2001

void setLastUse(const std::string& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::time_t lastUse(const std::string& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mtime;
}

std::uintmax_t bytesIn(const fs::path& folder) {
  std::uintmax_t total = 0;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    if (item.is_regular_file() && item.path().filename() != "CACHEDIR.TAG" &&
        item.path().filename() != "usage")
      total += item.file_size();
  return total;
}

// A cache that holds four of its entries and not five, wherever they are.
class CacheEviction : public ::testing::Test {
 protected:
  CacheEviction() {
    Cache probe(scratch / "probe");
    EXPECT_EQ(probe.store(keyIn(0, 0), entry(0)), std::nullopt);
    entryBytes = fs::file_size(probe.pathOf(keyIn(0, 0)));
    bound = 4 * entryBytes + entryBytes / 2;
  }
  // All of one size: the numbers have the same count of digits.
  static Entry entry(unsigned number) { return entryFrom(std::to_string(100 + number), 300); }
  // Entry `i` in a shard of its own.
  static Digest key(unsigned i) { return keyIn(static_cast<std::uint8_t>(0x40 + i), i); }

  ScratchFolder scratch;
  const std::string folder = scratch / "cache";
  std::uintmax_t entryBytes = 0;
  std::uintmax_t bound = 0;
};

// Over the bound, the least recently used entries of the whole cache go, down to 7/8 of it: a
// hit is a use.
TEST_F(CacheEviction, TheLeastRecentlyUsedGoFirst) {
  Cache cache(folder, bound);
  for (unsigned i = 0; i < 4; ++i) {
    ASSERT_EQ(cache.store(key(i), entry(i)), std::nullopt);
    setLastUse(cache.pathOf(key(i)), kLongAgo + i);
  }
  EXPECT_EQ(cache.stats().evicted, 0u);
  // A hit is a use: entry 0, the oldest stored, becomes the newest.
  ASSERT_EQ(cache.find(key(0)), entry(0));
  EXPECT_GT(lastUse(cache.pathOf(key(0))), kLongAgo + 3);

  ASSERT_EQ(cache.store(key(4), entry(4)), std::nullopt);
  EXPECT_EQ(cache.stats().evicted, 2u);
  for (const unsigned gone : {1u, 2u})
    EXPECT_FALSE(fs::exists(cache.pathOf(key(gone)))) << gone;
  for (const unsigned kept : {0u, 3u, 4u})
    EXPECT_EQ(cache.find(key(kept)), entry(kept)) << kept;
  EXPECT_LE(bytesIn(folder), bound - bound / 8);
}

TEST_F(CacheEviction, AStoreNeverEvictsItsOwnEntry) {
  Cache cache(folder, bound);
  // Last uses ahead of this machine's clock, as another machine's may be.
  const std::time_t ahead = std::time(nullptr) + 365 * 24 * 3600;
  for (unsigned i = 0; i < 4; ++i) {
    ASSERT_EQ(cache.store(key(i), entry(i)), std::nullopt);
    setLastUse(cache.pathOf(key(i)), ahead + i);
  }
  ASSERT_EQ(cache.store(key(4), entry(4)), std::nullopt);
  EXPECT_EQ(cache.find(key(4)), entry(4));
  EXPECT_EQ(cache.find(key(0)), std::nullopt);
}

// The count is kept in the cache's usage file, without a scan per store; the bound holds after
// every store, and only what had to go went.
TEST_F(CacheEviction, ManyStoresStayUnderTheBound) {
  const std::uintmax_t maxSize = 40 * entryBytes + entryBytes / 2;
  Cache cache(folder, maxSize);
  const unsigned count = 400;
  for (unsigned i = 0; i < count; ++i) {
    ASSERT_EQ(cache.store(sha256(std::to_string(i)), entry(i % 100)), std::nullopt);
    ASSERT_LE(bytesIn(folder), maxSize) << "store " << i;
  }
  EXPECT_GT(cache.stats().evicted, 0u);
  EXPECT_EQ(cache.stats().stores, count);
  EXPECT_EQ(bytesIn(folder), (count - cache.stats().evicted) * entryBytes);
}

// The usage file counts each store's bytes, and a replaced entry's off.
TEST_F(CacheEviction, TheUsageCountsWhatIsStoredAndReplaced) {
  Cache cache(folder, bound);
  ASSERT_EQ(cache.store(key(0), entry(0)), std::nullopt);  // the first store counts the cache
  EXPECT_EQ(slurp(folder + "/usage"), std::to_string(entryBytes) + " 0\n");
  ASSERT_EQ(cache.store(key(1), entry(1)), std::nullopt);
  ASSERT_EQ(cache.store(key(0), entry(0)), std::nullopt);
  EXPECT_EQ(slurp(folder + "/usage"), std::to_string(2 * entryBytes) + " 2\n");
}

TEST_F(CacheEviction, AScanRemovesStaleTemporariesAndLeavesOthers) {
  Cache cache(folder, bound);
  ASSERT_EQ(cache.store(key(0), entry(0)), std::nullopt);
  const fs::path shard = fs::path(cache.pathOf(key(0))).parent_path();
  writeFile(shard / ".tmp-dead-1-1", "left by a writer that died");
  setLastUse(shard / ".tmp-dead-1-1", std::time(nullptr) - 2 * 3600);
  writeFile(shard / ".tmp-busy-1-1", "being written");
  for (unsigned i = 1; i < 5; ++i) ASSERT_EQ(cache.store(key(i), entry(i)), std::nullopt);
  EXPECT_FALSE(fs::exists(shard / ".tmp-dead-1-1"));
  EXPECT_TRUE(fs::exists(shard / ".tmp-busy-1-1"));
}

// A usage file that cannot be read (damaged, removed) is counted again by a scan.
TEST_F(CacheEviction, ADamagedUsageIsCountedAgain) {
  Cache cache(folder, bound);
  for (unsigned i = 0; i < 4; ++i) {
    ASSERT_EQ(cache.store(key(i), entry(i)), std::nullopt);
    setLastUse(cache.pathOf(key(i)), kLongAgo + i);
  }
  writeFile(folder + "/usage", "twelve\n");
  ASSERT_EQ(cache.store(key(4), entry(4)), std::nullopt);
  EXPECT_EQ(cache.stats().evicted, 2u);
  EXPECT_EQ(slurp(folder + "/usage"), std::to_string(3 * entryBytes) + " 0\n");
}

// Eviction removes only what the cache made: a shard folder replaced by a link is not gone
// through (a store to it fails with a warning), and files of other names in a shard are kept.
TEST_F(CacheEviction, EvictionTouchesOnlyTheCachesOwnEntriesAndFollowsNoLink) {
  Cache cache(folder, bound);
  const std::string others = scratch / "someone-elses";
  fs::create_directories(others);
  for (int i = 0; i < 5; ++i) {
    writeFile(fs::path(others) / ("file" + std::to_string(i)), std::string(3 * entryBytes, 'x'));
    setLastUse(others + "/file" + std::to_string(i), kLongAgo);
  }
  fs::create_directory_symlink(others, folder + "/42");
  const std::optional<std::string> refused = cache.store(keyIn(0x42, 1), entry(1));
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find(": its subfolder 42 is a symbolic link"), std::string::npos) << *refused;
  EXPECT_EQ(cache.find(keyIn(0x42, 1)), std::nullopt);
  EXPECT_EQ(std::distance(fs::directory_iterator(others), fs::directory_iterator()), 5);

  // A file in a shard not named as an entry is not the cache's: it stays, however old and large.
  const std::string stranger = folder + "/43/notes.txt";
  fs::create_directories(folder + "/43");
  writeFile(stranger, std::string(3 * entryBytes, 'y'));
  setLastUse(stranger, kLongAgo);
  for (unsigned i = 0; i < 6; ++i) ASSERT_EQ(cache.store(keyIn(0x43, i), entry(i)), std::nullopt);
  EXPECT_GT(cache.stats().evicted, 0u);
  EXPECT_TRUE(fs::exists(stranger));
}

}  // namespace
}  // namespace morvalen::synth::store::testing
