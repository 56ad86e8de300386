// SPDX-License-Identifier: Apache-2.0
// A cache of synthesis results on disk, shared by processes and machines (NFS too): the key is a
// SHA-256 over what a result depends on, an entry is what the flow left (its "synth_info", its
// files, its output), and a hit restores the files as a run would have written them. Nothing is
// printed: errors are thrown at open, warnings answered by store, counts kept in Stats.
#ifndef MORVALEN_TOOLS_STORE_CACHE_HPP
#define MORVALEN_TOOLS_STORE_CACHE_HPP

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nettle/sha2.h>

#include "system/descriptor.hpp"

namespace morvalen::synth::store {

using Digest = std::array<std::uint8_t, 32>;  // SHA-256

// 64 lowercase hex digits.
std::string toHex(const Digest& digest);

Digest sha256(std::string_view bytes);

// SHA-256 of a file's bytes, read in blocks (for libraries: hash each once per run). Throws
// std::runtime_error "cannot read PATH: why".
Digest hashFile(const std::string& path);
// SHA-256 of the first `length` bytes of the open file `fd`; nothing when they cannot be read.
std::optional<Digest> hashPrefix(int fd, std::uint64_t length);

// A key from named fields, in the order added. Each field goes in as its name's length, the
// name, its bytes' length and the bytes (lengths as 8 bytes, little-endian), after a tag of
// the key's format: no two lists of fields give the same stream.
class KeyBuilder {
 public:
  KeyBuilder();
  KeyBuilder& add(std::string_view name, std::string_view bytes);
  // The digest's 32 bytes: a large file's bytes by their hashFile.
  KeyBuilder& add(std::string_view name, const Digest& digest);
  Digest digest() const;  // the fields so far; more may still be added

 private:
  sha256_ctx context_;
};

struct File {
  std::string path;  // below the working folder: '/'-separated parts, none "", "." or ".."
  std::string bytes;
  std::uint32_t mode = 0644;  // permission bits (0777 of them are kept)
  friend bool operator==(const File&, const File&) = default;
};

struct Entry {
  std::string synthInfo;    // the "synth_info" member's value, as JSON text
  std::vector<File> files;  // every file the flow wrote
  std::string flowOutput;   // what the flow printed, or its first and last part (below)
  std::uint64_t outputLeftOut = 0;  // bytes of it left out between the two: too many to keep
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Stats {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;         // damaged entries included
  std::uint64_t stores = 0;         // entries written
  std::uint64_t storeFailures = 0;  // stores that answered a warning
  std::uint64_t damaged = 0;        // entries found damaged, and removed
  std::uint64_t evicted = 0;        // entries removed to keep the size bound
  Stats& operator+=(const Stats& other);
  friend bool operator==(const Stats&, const Stats&) = default;
};

inline constexpr std::uint64_t kDefaultMaxSize = std::uint64_t{5} << 30;  // 5 GiB
inline constexpr unsigned kShards = 256;  // subfolders 00 … ff, by the key's first byte
inline constexpr unsigned kEntryFraction = 4;  // an entry takes up to a quarter of the bound

// A size as --cache-max-size takes it: a whole number of bytes, or of K, M, G or T (either
// case; powers of 1024): "1048576", "500M", "2G". Throws std::invalid_argument
// "invalid cache size "TEXT": why" for any other text, for 0, and past 64 bits.
std::uint64_t parseSize(std::string_view text);

class Cache {
 public:
  // Opens the cache in `folder`, creating it (and its parents) when missing, and writes its
  // CACHEDIR.TAG to check that files can be written there. Throws std::runtime_error
  // "cannot use the cache FOLDER: why" (not a folder, unwritable, disk full, …).
  explicit Cache(const std::string& folder, std::uint64_t maxSize = kDefaultMaxSize);

  // The entry stored for `key`, touched as recently used; nothing when there is none or it is
  // damaged (truncated, altered, another key's), which is then removed. Never throws for I/O.
  std::optional<Entry> find(const Digest& key);
  // Writes the entry under `key` (atomically: a reader sees the old entry or the new one) and
  // counts it in the cache's usage; when that goes above the maximum size, evicts the least
  // recently used entries of the whole cache down to 7/8 of it. An entry takes up to
  // maxSize / kEntryFraction. Never throws for I/O: answers a warning text when the entry was
  // not stored ("cannot store KEY in the cache FOLDER: why").
  std::optional<std::string> store(const Digest& key, const Entry& entry);

  std::string pathOf(const Digest& key) const;  // where the entry for `key` is kept
  const std::string& folder() const { return shown_; }
  const std::string& root() const { return folder_; }  // absolute
  // The largest entry a store takes.
  std::uint64_t entryLimit() const { return maxSize_ / kEntryFraction; }
  std::uint64_t maxSize() const { return maxSize_; }
  const Stats& stats() const { return stats_; }

 private:
  std::nullopt_t miss() {
    ++stats_.misses;
    return std::nullopt;
  }
  // The shard folder of the key `hex`, opened without following a link; made when `make`.
  Descriptor openShard(const std::string& hex, bool make, std::string& why) const;
  // Counts every entry and, above the bound, removes the least recently used but `kept` down to
  // 7/8 of it; answers what is left.
  std::uint64_t evict(int root, const std::string& kept);

  std::string shown_;   // as given, for messages
  std::string folder_;  // absolute: the tool may change its working folder
  std::uint64_t maxSize_;
  Stats stats_;
};

// Writes the entry's files below `folder`, creating subfolders, each file through a temporary
// and a rename, so that a hit leaves what the run would have left. Refuses, before writing
// anything, an entry with a path not as File::path says, given twice, or both a file's and a
// folder's; refuses to go through a symbolic link below `folder` (the cache is outside input).
// Throws std::runtime_error "cannot restore PATH in FOLDER: why"; files already written stay.
void restore(const Entry& entry, const std::string& folder);

}  // namespace morvalen::synth::store

#endif
