// SPDX-License-Identifier: Apache-2.0
// Why a block ran again: its key's parts against its last key's.
#include <gtest/gtest.h>

#include "history/key_parts.hpp"

namespace morvalen::synth::history {
namespace {

// Checks the text whyAgain gives for a block's last key parts against its present ones. Each case
// changes its own fresh copy of this baseline and is compared with an unchanged one, so the
// expected texts depend on the entries here and their order. A null pointer for the last parts
// means the block has no earlier key.
KeyParts parts() {
  return KeyParts{.entries = {{"class_name", "c"},
                              {"tmpl_params[0] \"DataType\"", "d"},
                              {"ctor_params[0] \"Coeffs\"", "k"}},
                  .plugin = "p",
                  .flow = "f",
                  .salt = "s",
                  .stored = true};
}

TEST(WhyAgain, NamesWhatChanged) {
  const auto with = [](auto change) {
    KeyParts now = parts();
    change(now);
    return now;
  };
  const struct {
    KeyParts now;
    std::string why;
  } cases[] = {
      {with([](KeyParts& k) { k.entries[2].second = "k2"; }), "ctor_params[0] \"Coeffs\" changed"},
      {with([](KeyParts& k) { k.flow = "f2"; }), "the flow library changed"},
      {with([](KeyParts& k) {
         // Both libraries differ, but only the plug-in is named: its change hides the flow's.
         k.plugin = "p2";
         k.flow = "f2";
       }),
       "the plug-in changed"},
      {with([](KeyParts& k) { k.salt = "s2"; }), "the cache salt changed"},
      {with([](KeyParts& k) { k.entries.emplace_back("ctor_params[1] \"SamplingRate\"", "r"); }),
       "ctor_params[1] \"SamplingRate\" added"},
      {with([](KeyParts& k) { k.entries.erase(k.entries.begin() + 1); }),
       "tmpl_params[0] \"DataType\" removed"},
      // Moved in its list, the same entry.
      {with([](KeyParts& k) { k.entries[2].first = "ctor_params[3] \"Coeffs\""; }),
       "its result is no longer in the cache"},
      {with([](KeyParts& k) {
         // Three changed values and one added entry are four differences: the first three are
         // named, the last is only counted.
         for (auto& entry : k.entries) entry.second += "x";
         k.entries.emplace_back("ctor_params[1] \"A\"", "a");
       }),
       "class_name changed, tmpl_params[0] \"DataType\" changed, ctor_params[0] \"Coeffs\" changed "
       "and 1 more"},
  };
  const KeyParts previous = parts();
  for (const auto& c : cases) EXPECT_EQ(whyAgain(&previous, c.now), c.why);
  EXPECT_EQ(whyAgain(nullptr, parts()), "first time");
  // The parts are otherwise equal, so the reason comes from the previous key's stored flag alone.
  KeyParts failed = parts();
  failed.stored = false;
  EXPECT_EQ(whyAgain(&failed, parts()), "its last synthesis was not kept in the cache");
}

}  // namespace
}  // namespace morvalen::synth::history
