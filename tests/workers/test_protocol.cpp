// SPDX-License-Identifier: Apache-2.0
// The replies of a worker as the tool reads them: whole ones taken, a part waited for, bytes that
// are not a reply refused as soon as they come, and the replies after them found again.
#include <string>

#include <gtest/gtest.h>

#include "workers/protocol.hpp"

namespace morvalen::synth {
namespace {

TEST(Replies, ArePartsWaitedForAndStrayBytesRefusedAtOnce) {
  const std::string begun = encodeBegun(7);
  for (size_t cut = 0; cut < begun.size(); ++cut) {
    std::string part = begun.substr(0, cut);
    EXPECT_FALSE(takeReply(part).has_value()) << cut;
  }
  std::string whole = begun + encodeBegun(8);
  EXPECT_EQ(takeReply(whole)->result.instance, 7u);
  EXPECT_EQ(takeReply(whole)->result.instance, 8u);
  EXPECT_TRUE(whole.empty());

  std::string stray = "G";  // one byte that cannot begin a reply is enough to tell
  EXPECT_THROW(takeReply(stray), std::runtime_error);
  std::string damaged = encodeBegun(9);
  damaged.back() ^= 1;  // the checksum no longer holds
  EXPECT_THROW(takeReply(damaged), std::runtime_error);
}

TEST(Replies, AfterStrayBytesTheNextReplyIsFoundAgain) {
  std::string damaged = encodeBegun(1);
  damaged.back() ^= 1;
  for (const std::string& stray : {std::string("GARBAGE\n"), damaged, std::string("MVR")}) {
    std::string bytes = stray + encodeBegun(2) + encodeBegun(3);
    EXPECT_THROW(takeReply(bytes), std::runtime_error);
    skipToNextReply(bytes);
    EXPECT_EQ(takeReply(bytes)->result.instance, 2u);
    EXPECT_EQ(takeReply(bytes)->result.instance, 3u);
  }
  // Stray bytes alone: nothing is kept but what may begin the next reply.
  std::string alone = "GARBAGE" + encodeBegun(4).substr(0, 2);
  skipToNextReply(alone);
  EXPECT_EQ(alone, encodeBegun(4).substr(0, 2));
}

}  // namespace
}  // namespace morvalen::synth
