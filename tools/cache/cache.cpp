// SPDX-License-Identifier: Apache-2.0
// The cache folder: FOLDER/CACHEDIR.TAG, and each entry in FOLDER/XX/KEY, where KEY is the
// key's hex and XX its first byte's. Entries appear by rename only; a shard's share of the
// size bound is kept by its writers, each scanning that shard alone after a store.
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cache/cache.hpp"
#include "common/utf8.hpp"
#include "cache/entry_format.hpp"
#include "cache/posix.hpp"

namespace morvalen::synth::cache {
namespace {

// Marks the folder as a cache, for backup and archiving tools.
constexpr std::string_view kCacheTag =
    "Signature: 8a477f597d28d172789f06886806bc55\n"
    "# This file is a cache directory tag created by morvalen-synth.\n";

// A temporary this old was left by a writer that died: no store takes an hour.
constexpr std::time_t kStaleTemporary = 3600;

// Writes NAME in the folder `at` through a temporary beside it, on disk before the rename, so
// that a reader sees the old file or the whole new one, after a crash too. Answers errno, or 0.
int replaceFile(int at, const std::string& name, std::string_view bytes) {
  const std::string temporary = temporaryName();
  Descriptor file(
      ::openat(at, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) return errno;
  int error = 0;
  if (!writeAll(file.get(), bytes) || ::fsync(file.get()) != 0 || !file.close() ||
      ::renameat(at, temporary.c_str(), at, name.c_str()) != 0) {
    error = errno;
    ::unlinkat(at, temporary.c_str(), 0);
  }
  return error;
}

// An entry's name in its shard: the key's 64 hex digits, the first two the shard's.
bool entryName(std::string_view name, std::string_view shard) {
  return name.size() == 64 && name.starts_with(shard) &&
         name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

Descriptor Cache::openShard(const std::string& hex, bool make, std::string& why) const {
  const Descriptor root(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) {
    why = errorText(errno);
    return Descriptor();
  }
  const std::string shard = hex.substr(0, 2);
  if (make && ::mkdirat(root.get(), shard.c_str(), 0777) != 0 && errno != EEXIST) {
    why = errorText(errno);
    return Descriptor();
  }
  // The cache's own subfolder, never a link to elsewhere: eviction removes what it finds there.
  Descriptor folder(::openat(root.get(), shard.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    const int error = errno;
    struct stat status {};
    const bool link = ::fstatat(root.get(), shard.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(status.st_mode);
    why = link ? "its subfolder " + shard + " is a symbolic link" : errorText(error);
  }
  return folder;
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
    return std::invalid_argument("invalid cache size \"" + printable(text) + "\": " +
                                 std::string(why));
  };
  const auto malformed = [&fail] {
    return fail("expected a whole number of bytes, optionally followed by K, M, G or T "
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

Cache::Cache(const std::string& folder, std::uint64_t maxSize)
    : shown_(folder), maxSize_(maxSize) {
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
  if (const int written = replaceFile(root.get(), "CACHEDIR.TAG", kCacheTag); written != 0)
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
    if (size > maxSize_ / kShards || !readAll(file.get(), bytes, size)) return miss();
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
        now.st_dev == status.st_dev && now.st_ino == status.st_ino)
      ::unlinkat(shard.get(), hex.c_str(), 0);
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
  const std::uint64_t share = maxSize_ / kShards;
  if (bytes.size() > share)
    return warn("the entry's " + std::to_string(bytes.size()) +
                " bytes are more than a subfolder's share of the maximum size (1/" +
                std::to_string(kShards) + ", " + std::to_string(share) + " bytes)");
  std::string why;
  const Descriptor shard = openShard(hex, true, why);
  if (!shard) return warn(why);
  if (const int error = replaceFile(shard.get(), hex, bytes); error != 0)
    return warn(errorText(error));
  ++stats_.stores;
  evict(shard.get(), hex);
  return std::nullopt;
}

void Cache::evict(int shard, const std::string& kept) {
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::fdopendir(::fcntl(shard, F_DUPFD_CLOEXEC, 0)),
                                                   ::closedir);
  if (!folder) return;
  const std::string_view prefix = std::string_view(kept).substr(0, 2);
  struct Candidate {
    struct stat status;
    std::string name;
  };
  std::vector<Candidate> candidates;
  std::uint64_t total = 0;
  const std::time_t staleBefore = std::time(nullptr) - kStaleTemporary;
  const int fd = ::dirfd(folder.get());
  while (const dirent* item = ::readdir(folder.get())) {
    const std::string name = item->d_name;
    struct stat status {};
    // Only the cache's own files: entries and temporaries by their names, regular files.
    const bool temporary = name.starts_with(kTemporaryPrefix);
    if (!(temporary || entryName(name, prefix)) ||
        ::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
      continue;
    if (temporary && status.st_mtime < staleBefore && ::unlinkat(fd, name.c_str(), 0) == 0)
      continue;
    total += static_cast<std::uint64_t>(status.st_size);
    // Another writer's temporary is counted, not removed: it is about to be an entry.
    if (!temporary && name != kept) candidates.push_back({status, name});
  }
  const std::uint64_t share = maxSize_ / kShards;
  // The least recently used first; the name decides between equal times.
  const auto order = [](const Candidate& c) {
    return std::tie(c.status.st_mtim.tv_sec, c.status.st_mtim.tv_nsec, c.name);
  };
  std::sort(candidates.begin(), candidates.end(),
            [&order](const Candidate& a, const Candidate& b) { return order(a) < order(b); });
  for (const Candidate& candidate : candidates) {
    if (total <= share) break;
    if (::unlinkat(fd, candidate.name.c_str(), 0) == 0) ++stats_.evicted;
    // Counted off however unlinkat ends: ENOENT is another process's eviction of it.
    total -= static_cast<std::uint64_t>(candidate.status.st_size);
  }
}

}  // namespace morvalen::synth::cache
