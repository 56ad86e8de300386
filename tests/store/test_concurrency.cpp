// SPDX-License-Identifier: Apache-2.0
// Two processes sharing one cache at once: each stores under one shared key and keys of its
// own, and reads both the shared key and the other's keys while they are being written.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "support.hpp"

namespace morvalen::synth::store::testing {
namespace {

constexpr unsigned kRounds = 40;
const Digest kShared = sha256("shared");

std::string seedOf(char writer, unsigned round) { return writer + std::to_string(round); }
// Large enough that a write takes a while, and different for every writer and round.
Entry entryOf(char writer, unsigned round) {
  return entryFrom(seedOf(writer, round), 100000 + 1000 * round);
}
Digest ownKey(char writer, unsigned round) { return sha256("own " + seedOf(writer, round)); }

// Whether `found` is one of the entries that some writer stored, whole.
bool isAWholeEntry(const Entry& found) {
  for (const char writer : {'a', 'b'})
    for (unsigned round = 0; round < kRounds; ++round)
      if (found.synthInfo == "{\"seed\":\"" + seedOf(writer, round) + "\"}")
        return found == entryOf(writer, round);
  return false;
}

// One writer's rounds; answers the first thing that went wrong, or how often it read what the
// other wrote (for the record only: how the two overlap is the scheduler's choice).
std::string write(const std::string& folder, char writer, int startSignal) {
  char go;
  if (::read(startSignal, &go, 1) < 0) return "no start";
  Cache cache(folder);
  const char other = writer == 'a' ? 'b' : 'a';
  unsigned metTheOther = 0;
  for (unsigned round = 0; round < kRounds; ++round) {
    const Entry mine = entryOf(writer, round);
    if (const auto warning = cache.store(kShared, mine)) return *warning;
    if (const auto warning = cache.store(ownKey(writer, round), mine)) return *warning;
    const auto shared = cache.find(kShared);
    if (!shared) return "the shared key was missed in round " + std::to_string(round);
    if (!isAWholeEntry(*shared)) return "a mixed entry under the shared key";
    if (*shared != mine) ++metTheOther;
    if (cache.find(ownKey(writer, round)) != mine) return "its own entry differs";
    for (unsigned theirs = 0; theirs <= round; ++theirs)
      if (const auto found = cache.find(ownKey(other, theirs)); found) {
        if (*found != entryOf(other, theirs)) return "the other's entry differs";
        ++metTheOther;
      }
  }
  if (cache.stats().damaged != 0) return "damaged entries found";
  return "met the other " + std::to_string(metTheOther) + " times";
}

TEST(CacheConcurrency, TwoProcessesStoreAndReadTheSameAndDifferentKeys) {
  ScratchFolder scratch;
  const std::string folder = scratch / "cache";
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  // Both wait for the end of `start`, so that neither has a head start of its own making.
  const auto writer = [&](char name) {
    return [&, name] {
      ::close(start[1]);
      return write(folder, name, start[0]);
    };
  };
  ChildBody a(writer('a'));
  ChildBody b(writer('b'));
  ::close(start[0]);
  ::close(start[1]);
  for (auto& [name, child] : {std::pair<const char*, ChildBody&>{"a", a}, {"b", b}}) {
    const std::string answer = child.answer();
    EXPECT_TRUE(answer.starts_with("met the other")) << name << ": " << answer;
    RecordProperty(std::string("writer ") + name, answer);
  }

  Cache cache(folder);
  for (const char name : {'a', 'b'})
    for (unsigned round = 0; round < kRounds; ++round)
      EXPECT_EQ(cache.find(ownKey(name, round)), entryOf(name, round)) << name << round;
  const auto shared = cache.find(kShared);
  ASSERT_TRUE(shared);
  EXPECT_TRUE(*shared == entryOf('a', kRounds - 1) || *shared == entryOf('b', kRounds - 1));
  EXPECT_TRUE(temporariesIn(folder).empty());
}

}  // namespace
}  // namespace morvalen::synth::store::testing
