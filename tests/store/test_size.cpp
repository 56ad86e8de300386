// SPDX-License-Identifier: Apache-2.0
// The maximum size as --cache-max-size takes it.
#include <cstdint>
#include <stdexcept>

#include <gtest/gtest.h>

#include "store/cache.hpp"

namespace morvalen::synth::store {
namespace {

// Checks parseSize from both sides: texts it reads, with the exact count of bytes, and texts it
// refuses, with the whole message of the std::invalid_argument thrown. Each test walks a table and
// names the failing row.
TEST(CacheSize, ReadsBytesAndUnits) {
  const struct {
    const char* text;
    std::uint64_t bytes;
  } cases[] = {
      {"1", 1},
      {"1048576", 1048576},
      {"007", 7},
      {"1K", 1024},
      {"1k", 1024},
      {"500M", 500ull << 20},
      {"500m", 500ull << 20},
      {"2G", 2ull << 30},
      {"3T", 3ull << 40},
      {"16777215T", 16777215ull << 40},
      {"18446744073709551615", UINT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSize(c.text), c.bytes) << c.text;
}

TEST(CacheSize, RefusesOtherTextsSayingWhy) {
  const std::string malformed =
      "expected a whole number of bytes, optionally followed by K, M, G or T (powers of 1024), "
      "as in 1048576, 500M, 2G";
  const struct {
    // A std::string, as the row with an embedded NUL must keep both its characters; a plain C
    // string would end at "1" and be read. The T rows sit at the edge: 16777215T is 2^64 - 2^40
    // and fits, while 16777216T is 2^64 and does not.
    std::string text;
    std::string why;
  } cases[] = {
      {"", malformed},
      {"G", malformed},
      {"-1", malformed},
      {"+1", malformed},
      {" 1", malformed},
      {"1 ", malformed},
      {"2 G", malformed},
      {"1.5G", malformed},
      {"2X", malformed},
      {"2GB", malformed},
      {"2GiB", malformed},
      {"0x10", malformed},
      {"1e6", malformed},
      {std::string("1\0", 2), malformed},
      {"0", "a cache of no bytes keeps nothing"},
      {"0G", "a cache of no bytes keeps nothing"},
      {"16777216T", "more bytes than 64 bits can count"},
      {"18446744073709551616", "more bytes than 64 bits can count"},
      {"99999999999999999999999", "more bytes than 64 bits can count"},
  };
  for (const auto& c : cases) {
    try {
      parseSize(c.text);
      ADD_FAILURE() << '"' << c.text << "\" was read";
    } catch (const std::invalid_argument& error) {
      // The message spells the NUL out as \x00; a raw one would end what() early.
      const std::string shown = c.text == std::string("1\0", 2) ? "1\\x00" : c.text;
      EXPECT_EQ(error.what(), "invalid cache size \"" + shown + "\": " + c.why);
    }
  }
}

}  // namespace
}  // namespace morvalen::synth::store
