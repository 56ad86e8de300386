// SPDX-License-Identifier: Apache-2.0
// The index of a folder's files that a worker keeps between calls: each update tells exactly
// what changed since the last, files in folders made meanwhile too, and nothing of what the
// tool leaves out.
#include <filesystem>

#include <gtest/gtest.h>

#include "cached/watch.hpp"
#include "read_file.hpp"
#include "scratch_folder.hpp"

namespace morvalen::synth::testing {
namespace {

namespace fs = std::filesystem;
using morvalen::test::ScratchFolder;
using morvalen::test::writeFile;

class FolderIndexTest : public ::testing::Test {
 protected:
  FolderIndexTest() {
    fs::create_directories(work + "/old");
    writeFile(work + "/old/kept.txt", "kept");
    writeFile(work + "/old/changed.txt", "before");
    exclusions.topNames = {"morvalen-logs"};
  }
  // The paths of the changes, each with what it was and is: "+" made, "-" removed, "~" changed.
  std::vector<std::string> changed(FolderIndex& index) {
    bool lost = false;
    std::vector<std::string> paths;
    for (const FolderIndex::Change& change : index.update(lost))
      paths.push_back((change.was && change.is ? "~" : change.is ? "+" : "-") + change.path);
    EXPECT_FALSE(lost);
    return paths;
  }

  ScratchFolder scratch;
  const std::string work = scratch / "work";
  DesignNames designs{{"morvalen_a_graph"}, "morvalen_", "_graph"};
  WatchExclusions exclusions;
};

TEST_F(FolderIndexTest, EachUpdateTellsWhatChangedSinceTheLast) {
  FolderIndex index(work, designs, exclusions);
  EXPECT_EQ(changed(index), std::vector<std::string>());
  EXPECT_EQ(index.namedFor("morvalen_a_graph").size(), 0u);

  writeFile(work + "/old/changed.txt", "after, longer");
  writeFile(work + "/top.txt", "new");
  // A folder made, and files in it at once, before any update: all of them are seen.
  fs::create_directories(work + "/morvalen/deep");
  writeFile(work + "/morvalen/morvalen_a_graph.json", "{}");
  writeFile(work + "/morvalen/deep/morvalen_a_graph.v", "module");
  fs::create_directories(work + "/morvalen-logs");
  writeFile(work + "/morvalen-logs/a.txt", "the tool's own");
  EXPECT_EQ(changed(index), (std::vector<std::string>{"+morvalen/deep/morvalen_a_graph.v",
                                                      "+morvalen/morvalen_a_graph.json",
                                                      "~old/changed.txt", "+top.txt"}));
  EXPECT_EQ(index.namedFor("morvalen_a_graph").size(), 2u);
  EXPECT_EQ(changed(index), std::vector<std::string>());

  // A folder removed or moved away: every file the index held below it.
  fs::rename(work + "/old", scratch / "moved");
  fs::remove_all(work + "/morvalen/deep");
  EXPECT_EQ(changed(index), (std::vector<std::string>{"-morvalen/deep/morvalen_a_graph.v",
                                                      "-old/changed.txt", "-old/kept.txt"}));
  // And one moved in, with what it holds.
  fs::rename(scratch / "moved", work + "/back");
  EXPECT_EQ(changed(index), (std::vector<std::string>{"+back/changed.txt", "+back/kept.txt"}));
  // Written again with the same bytes: still a change (its times).
  writeFile(work + "/top.txt", "new");
  EXPECT_EQ(changed(index), std::vector<std::string>{"~top.txt"});
}

}  // namespace
}  // namespace morvalen::synth::testing
