// SPDX-License-Identifier: Apache-2.0
// The cache folder: FOLDER/CACHEDIR.TAG, and each entry in FOLDER/XX/KEY, where KEY is the
// key's hex and XX its first byte's. Entries appear by rename only; a shard's share of the
// size bound is kept by its writers, each scanning that shard alone after a store.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/utf8.hpp"
#include "store/cache.hpp"
#include "store/entry_format.hpp"
#include "store/posix.hpp"
#include "system/atomic_file.hpp"
#include "system/walk.hpp"

namespace morvalen::synth::store {
namespace {

// Marks the folder as a cache, for backup and archiving tools.
constexpr std::string_view kCacheTag =
    "Signature: 8a477f597d28d172789f06886806bc55\n"
    "# This file is a cache directory tag created by morvalen-synth.\n";

// A temporary this old was left by a writer that died: no store takes an hour.
constexpr std::time_t kStaleTemporary = 3600;

constexpr char kUsageName[] = "usage";

// Stores between two scans that count the cache again: the count drifts only by what a writer
// killed between its rename and its count, or a lock NFS did not give, left out.
constexpr std::uint64_t kStoresBetweenScans = 4096;

// The cache's size: "BYTES STORES\n", the bytes of its entries as last counted and the stores
// since, in FOLDER/usage, read and written under an exclusive lock of the file (flock, which
// NFS clients take from the server too).
class Usage {
 public:
  explicit Usage(int root) {
    file_.reset(::openat(root, kUsageName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file_ || ::flock(file_.get(), LOCK_EX) != 0) {
      file_.reset();
      return;
    }
    char text[64] = "";
    const ssize_t got = ::pread(file_.get(), text, sizeof text - 1, 0);
    unsigned long long bytes = 0, stores = 0;
    char end = '\0';
    if (got > 0 && std::sscanf(text, "%llu %llu%c", &bytes, &stores, &end) == 3 && end == '\n') {
      bytes_ = bytes;
      stores_ = stores;
      known_ = true;
    }
  }
  // Unknown (no file, or damaged): a scan counts it again.
  bool known() const { return known_; }
  bool kept() const { return static_cast<bool>(file_); }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t stores() const { return stores_; }
  void add(std::uint64_t added, std::uint64_t removed, bool stored) {
    bytes_ = bytes_ + added > removed ? bytes_ + added - removed : 0;
    stores_ += stored ? 1 : 0;
  }
  void counted(std::uint64_t bytes) {
    bytes_ = bytes;
    stores_ = 0;
    known_ = true;
  }
  ~Usage() {
    if (!file_ || !known_) return;
    const std::string text = std::to_string(bytes_) + ' ' + std::to_string(stores_) + '\n';
    if (::ftruncate(file_.get(), 0) == 0) [[maybe_unused]]
      const auto written = ::pwrite(file_.get(), text.data(), text.size(), 0);
  }
  Usage(const Usage&) = delete;
  Usage& operator=(const Usage&) = delete;

 private:
  Descriptor file_;
  std::uint64_t bytes_ = 0;
  std::uint64_t stores_ = 0;
  bool known_ = false;
};

// An entry's name in its shard: the key's 64 hex digits, the first two the shard's.
bool entryName(std::string_view name, std::string_view shard) {
  return name.size() == 64 && name.starts_with(shard) &&
         name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

namespace {

// The shard folder `shard` of the cache folder `root`, opened without following a link: eviction
// removes what it finds there. Made first when `make`.
Descriptor openShardIn(int root, const std::string& shard, bool make, std::string& why) {
  if (make && ::mkdirat(root, shard.c_str(), 0777) != 0 && errno != EEXIST) {
    why = errorText(errno);
    return Descriptor();
  }
  Descriptor folder(::openat(root, shard.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    const int error = errno;
    struct stat status {};
    const bool link = ::fstatat(root, shard.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(status.st_mode);
    why = link ? "its subfolder " + shard + " is a symbolic link" : errorText(error);
  }
  return folder;
}

}  // namespace

Descriptor Cache::openShard(const std::string& hex, bool make, std::string& why) const {
  const Descriptor root(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) {
    why = errorText(errno);
    return Descriptor();
  }
  return openShardIn(root.get(), hex.substr(0, 2), make, why);
}

Stats& Stats::operator+=(const Stats& other) {
  hits += other.hits;
  misses += other.misses;
  stores += other.stores;
  storeFailures += other.storeFailures;
  damaged += other.damaged;
  evicted += other.evicted;
  return *this;
}

std::uint64_t parseSize(std::string_view text) {
  const auto fail = [text](std::string_view why) {
    return std::invalid_argument("invalid cache size \"" + printable(text) +
                                 "\": " + std::string(why));
  };
  const auto malformed = [&fail] {
    return fail(
        "expected a whole number of bytes, optionally followed by K, M, G or T "
        "(powers of 1024), as in 1048576, 500M, 2G");
  };
  const size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
  if (digits == 0) throw malformed();
  std::uint64_t value = 0;
  for (const char digit : text.substr(0, digits)) {
    const auto units = static_cast<std::uint64_t>(digit - '0');
    if (value > (UINT64_MAX - units) / 10) throw fail("more bytes than 64 bits can count");
    value = value * 10 + units;
  }
  const std::string_view suffix = text.substr(digits);
  constexpr std::string_view kUnits = "KkMmGgTt";
  const size_t unit = suffix.size() == 1 ? kUnits.find(suffix[0]) : 0;
  if (suffix.size() > 1 || unit == std::string_view::npos) throw malformed();
  const int shift = suffix.empty() ? 0 : 10 * static_cast<int>(unit / 2 + 1);
  if (value > UINT64_MAX >> shift) throw fail("more bytes than 64 bits can count");
  if (value == 0) throw fail("a cache of no bytes keeps nothing");
  return value << shift;
}

Cache::Cache(const std::string& folder, std::uint64_t maxSize) : shown_(folder), maxSize_(maxSize) {
  const auto fail = [&folder](const std::string& why) {
    return std::runtime_error("cannot use the cache " + printable(folder) + ": " + why);
  };
  if (folder.empty()) throw fail("no folder named");
  std::error_code error;
  folder_ = std::filesystem::absolute(folder, error).string();
  if (error) throw fail(error.message());
  struct stat status {};
  if (::stat(folder_.c_str(), &status) == 0) {
    if (!S_ISDIR(status.st_mode)) throw fail("not a folder");
  } else if (errno != ENOENT) {
    throw fail(errorText(errno));
  } else if (std::filesystem::create_directories(folder_, error); error) {
    throw fail(error.message());
  }
  const Descriptor root(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) throw fail(errorText(errno));
  if (const int written = replaceFile(root.get(), "CACHEDIR.TAG", temporaryName(), kCacheTag, true);
      written != 0)
    throw fail(errorText(written));
}

std::string Cache::pathOf(const Digest& key) const {
  const std::string hex = toHex(key);
  return folder_ + '/' + hex.substr(0, 2) + '/' + hex;
}

std::optional<Entry> Cache::find(const Digest& key) {
  const std::string hex = toHex(key);
  std::string why;
  const Descriptor shard = openShard(hex, false, why);
  if (!shard) return miss();
  // A failure to open or read is a plain miss: the entry may be readable again later.
  const Descriptor file(::openat(shard.get(), hex.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0) return miss();
  Entry entry;
  Reading reading = Reading::Damaged;  // unless it is a regular file
  if (S_ISREG(status.st_mode)) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    std::string bytes;
    // Larger than a store writes now (the bound was lowered): eviction's, not read.
    if (size > entryLimit() || !readAll(file.get(), bytes, size)) return miss();
    reading = deserialize(key, bytes, entry);
  }
  if (reading == Reading::Read) {
    ::futimens(file.get(), nullptr);  // the mtime is the last use: eviction takes the oldest
    ++stats_.hits;
    return entry;
  }
  if (reading == Reading::Damaged) {
    ++stats_.damaged;
    // Unless another writer has renamed a good entry into its place meanwhile.
    struct stat now {};
    if (::fstatat(shard.get(), hex.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == status.st_dev && now.st_ino == status.st_ino &&
        ::unlinkat(shard.get(), hex.c_str(), 0) == 0) {
      const Descriptor root(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (root) Usage(root.get()).add(0, static_cast<std::uint64_t>(status.st_size), false);
    }
  }
  return miss();
}

std::optional<std::string> Cache::store(const Digest& key, const Entry& entry) {
  const std::string hex = toHex(key);
  const auto warn = [&](const std::string& why) {
    ++stats_.storeFailures;
    return "cannot store " + hex + " in the cache " + printable(shown_) + ": " + why;
  };
  if (const auto problem = filesProblem(entry.files))
    return warn("its file " + printable(problem->path) + ": " + problem->why);
  const std::string bytes = serialize(key, entry);
  if (bytes.size() > entryLimit())
    return warn("the entry's " + std::to_string(bytes.size()) +
                " bytes are more than an entry may take (1/" + std::to_string(kEntryFraction) +
                " of the maximum size, " + std::to_string(entryLimit()) + " bytes)");
  std::string why;
  const Descriptor shard = openShard(hex, true, why);
  if (!shard) return warn(why);
  AtomicFile file(shard.get(), hex, temporaryName());
  if (file.error() != 0) return warn(errorText(file.error()));
  if (!writeAll(file.fd(), bytes)) return warn(errorText(errno));
  const Descriptor root(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return warn(errorText(errno));
  // Counted under the lock: what the rename replaces off, what it brings on.
  Usage usage(root.get());
  struct stat replaced {};
  const std::uint64_t old =
      ::fstatat(shard.get(), hex.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
              S_ISREG(replaced.st_mode)
          ? static_cast<std::uint64_t>(replaced.st_size)
          : 0;
  if (const int error = file.commit(true); error != 0) return warn(errorText(error));
  ++stats_.stores;
  usage.add(bytes.size(), old, true);
  if (!usage.kept() || !usage.known() || usage.bytes() > maxSize_ ||
      usage.stores() >= kStoresBetweenScans)
    usage.counted(evict(root.get(), hex));
  return std::nullopt;
}

std::uint64_t Cache::evict(int root, const std::string& kept) {
  struct Candidate {
    struct timespec used;
    std::string shard, name;
    std::uint64_t size;
  };
  std::vector<Candidate> candidates;
  std::uint64_t total = 0;
  const std::time_t staleBefore = std::time(nullptr) - kStaleTemporary;
  for (unsigned index = 0; index < kShards; ++index) {
    char shardName[3];
    std::snprintf(shardName, sizeof shardName, "%02x", index);
    std::string why;
    const Descriptor shard = openShardIn(root, shardName, false, why);
    if (!shard) continue;
    forEachEntry(shard.get(), [&](const std::string& name, const struct stat& status) {
      // Only the cache's own files: entries and temporaries by their names, regular files.
      const bool temporary = name.starts_with(kTemporaryPrefix);
      if (!(temporary || entryName(name, shardName)) || !S_ISREG(status.st_mode)) return;
      // Another writer's temporary is left to become an entry; one this old was left by a
      // writer that died.
      if (temporary) {
        if (status.st_mtime < staleBefore) ::unlinkat(shard.get(), name.c_str(), 0);
        return;
      }
      const auto size = static_cast<std::uint64_t>(status.st_size);
      total += size;
      if (name != kept) candidates.push_back({status.st_mtim, shardName, name, size});
    });
  }
  if (total <= maxSize_) return total;
  // Down to 7/8 of the bound, so that the next scan comes after an eighth of it is stored.
  const std::uint64_t target = maxSize_ - maxSize_ / 8;
  // The least recently used first; the name decides between equal times.
  const auto order = [](const Candidate& c) {
    return std::tie(c.used.tv_sec, c.used.tv_nsec, c.name);
  };
  std::sort(candidates.begin(), candidates.end(),
            [&order](const Candidate& a, const Candidate& b) { return order(a) < order(b); });
  for (const Candidate& candidate : candidates) {
    if (total <= target) break;
    std::string why;
    const Descriptor shard = openShardIn(root, candidate.shard, false, why);
    if (shard && ::unlinkat(shard.get(), candidate.name.c_str(), 0) == 0) ++stats_.evicted;
    // Counted off however unlinkat ends: ENOENT is another process's eviction of it.
    total -= candidate.size;
  }
  return total;
}

}  // namespace morvalen::synth::store
