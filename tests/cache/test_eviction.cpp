// SPDX-License-Identifier: Apache-2.0
// The size bound: each shard kept to its share by evicting its least recently used entries,
// with last uses set explicitly as modification times.
#include <ctime>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "support.hpp"

namespace morvalen::synth::cache::testing {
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
    if (item.is_regular_file() && item.path().filename() != "CACHEDIR.TAG")
      total += item.file_size();
  return total;
}

// A cache whose shards each hold four of its entries and not five.
class CacheEviction : public ::testing::Test {
 protected:
  CacheEviction() {
    Cache probe(scratch / "probe");
    EXPECT_EQ(probe.store(keyIn(0, 0), entry(0)), std::nullopt);
    entryBytes = fs::file_size(probe.pathOf(keyIn(0, 0)));
    share = 4 * entryBytes + entryBytes / 2;
  }
  // All of one size: the numbers have the same count of digits.
  static Entry entry(unsigned number) { return entryFrom(std::to_string(100 + number), 300); }

  ScratchFolder scratch;
  const std::string folder = scratch / "cache";
  std::uintmax_t entryBytes = 0;
  std::uintmax_t share = 0;
};

TEST_F(CacheEviction, TheLeastRecentlyUsedGoFirst) {
  Cache cache(folder, kShards * share);
  for (unsigned i = 0; i < 4; ++i) {
    ASSERT_EQ(cache.store(keyIn(0x42, i), entry(i)), std::nullopt);
    setLastUse(cache.pathOf(keyIn(0x42, i)), kLongAgo + i);
  }
  // Another shard's oldest entry is not this shard's to evict.
  ASSERT_EQ(cache.store(keyIn(0x43, 9), entry(9)), std::nullopt);
  setLastUse(cache.pathOf(keyIn(0x43, 9)), kLongAgo - 1);

  // A hit is a use: entry 0, the oldest stored, becomes the newest.
  ASSERT_EQ(cache.find(keyIn(0x42, 0)), entry(0));
  EXPECT_GT(lastUse(cache.pathOf(keyIn(0x42, 0))), kLongAgo + 3);

  ASSERT_EQ(cache.store(keyIn(0x42, 4), entry(4)), std::nullopt);
  EXPECT_EQ(cache.stats().evicted, 1u);
  EXPECT_FALSE(fs::exists(cache.pathOf(keyIn(0x42, 1)))) << "the least recently used is kept";
  for (const unsigned kept : {0u, 2u, 3u, 4u})
    EXPECT_TRUE(fs::exists(cache.pathOf(keyIn(0x42, kept)))) << kept;
  EXPECT_TRUE(fs::exists(cache.pathOf(keyIn(0x43, 9))));

  // Two more: the next oldest two, 2 and 3, go.
  ASSERT_EQ(cache.store(keyIn(0x42, 5), entry(5)), std::nullopt);
  ASSERT_EQ(cache.store(keyIn(0x42, 6), entry(6)), std::nullopt);
  for (const unsigned gone : {1u, 2u, 3u})
    EXPECT_EQ(cache.find(keyIn(0x42, gone)), std::nullopt) << gone;
  for (const unsigned kept : {0u, 4u, 5u, 6u})
    EXPECT_EQ(cache.find(keyIn(0x42, kept)), entry(kept)) << kept;
}

TEST_F(CacheEviction, AStoreNeverEvictsItsOwnEntry) {
  Cache cache(folder, kShards * share);
  // Last uses ahead of this machine's clock, as another machine's may be.
  const std::time_t ahead = std::time(nullptr) + 365 * 24 * 3600;
  for (unsigned i = 0; i < 4; ++i) {
    ASSERT_EQ(cache.store(keyIn(0x42, i), entry(i)), std::nullopt);
    setLastUse(cache.pathOf(keyIn(0x42, i)), ahead + i);
  }
  ASSERT_EQ(cache.store(keyIn(0x42, 4), entry(4)), std::nullopt);
  EXPECT_EQ(cache.find(keyIn(0x42, 4)), entry(4));
  EXPECT_EQ(cache.find(keyIn(0x42, 0)), std::nullopt);
}

TEST_F(CacheEviction, ManyStoresStayUnderTheBound) {
  const std::uintmax_t maxSize = kShards * share;
  Cache cache(folder, maxSize);
  // Four entries a shard on average: about one shard in five overflows.
  const unsigned count = 4 * kShards;
  for (unsigned i = 0; i < count; ++i) {
    const Digest key = sha256(std::to_string(i));
    ASSERT_EQ(cache.store(key, entry(i % 100)), std::nullopt);
    ASSERT_LE(bytesIn(fs::path(cache.pathOf(key)).parent_path()), share) << "store " << i;
  }
  EXPECT_LE(bytesIn(folder), maxSize);
  EXPECT_GT(cache.stats().evicted, 0u);
  EXPECT_EQ(cache.stats().stores, count);
  // Only what had to go went.
  EXPECT_EQ(bytesIn(folder), (count - cache.stats().evicted) * entryBytes);
}

TEST_F(CacheEviction, AStoreRemovesTheStaleTemporariesOfItsShard) {
  Cache cache(folder, kShards * share);
  ASSERT_EQ(cache.store(keyIn(0x42, 0), entry(0)), std::nullopt);
  const fs::path shard = fs::path(cache.pathOf(keyIn(0x42, 0))).parent_path();
  writeFile(shard / ".tmp-dead-1-1", "left by a writer that died");
  setLastUse(shard / ".tmp-dead-1-1", std::time(nullptr) - 2 * 3600);
  writeFile(shard / ".tmp-busy-1-1", "being written");
  ASSERT_EQ(cache.store(keyIn(0x42, 1), entry(1)), std::nullopt);
  EXPECT_FALSE(fs::exists(shard / ".tmp-dead-1-1"));
  EXPECT_TRUE(fs::exists(shard / ".tmp-busy-1-1"));
}

TEST_F(CacheEviction, AnotherWritersTemporaryCountsTowardTheShare) {
  Cache cache(folder, kShards * share);
  const fs::path shard = fs::path(cache.pathOf(keyIn(0x42, 0))).parent_path();
  fs::create_directories(shard);
  writeFile(shard / ".tmp-busy-1-1", std::string(3 * entryBytes, 'x'));
  for (unsigned i = 0; i < 2; ++i) {
    ASSERT_EQ(cache.store(keyIn(0x42, i), entry(i)), std::nullopt);
    setLastUse(cache.pathOf(keyIn(0x42, i)), kLongAgo + i);
  }
  EXPECT_EQ(cache.find(keyIn(0x42, 0)), std::nullopt);
  EXPECT_EQ(cache.find(keyIn(0x42, 1)), entry(1));
  EXPECT_LE(bytesIn(shard), share);
}

// Eviction removes only what the cache made: a shard folder replaced by a link is not gone
// through (a store to it fails with a warning), and files of other names in a shard are kept.
TEST_F(CacheEviction, EvictionTouchesOnlyTheCachesOwnEntriesAndFollowsNoLink) {
  Cache cache(folder, kShards * share);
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
  EXPECT_TRUE(fs::exists(stranger));
}

}  // namespace
}  // namespace morvalen::synth::cache::testing
