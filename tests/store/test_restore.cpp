// SPDX-License-Identifier: Apache-2.0
// Restoring an entry's files: exactly what the run left, and nothing outside the folder.
#include <stdexcept>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support.hpp"

namespace morvalen::synth::store::testing {
namespace {

// Checks restore() against a work folder inside a scratch folder, so that anything written outside
// the work folder can be seen. A successful restore is judged by comparing filesBelow(work) with
// the map that filesOf builds from the entry, and a refused one by the message that restoreError
// returns. The tests put files, links and folders in the way beforehand, then look at both the
// work folder and the place a link points to. The fixture makes the work folder itself; the last
// test passes a folder that does not exist.
class CacheRestore : public ::testing::Test {
 protected:
  CacheRestore() { fs::create_directories(work); }
  // A restore that succeeds gives "restored", so a refusal that fails to happen shows up as a
  // message mismatch.
  std::string restoreError(const Entry& entry) {
    try {
      restore(entry, work);
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "restored";
  }
  // Keyed by path, so the comparison does not depend on the order of the entry's files.
  std::map<std::string, File> filesOf(const Entry& entry) {
    std::map<std::string, File> files;
    for (const File& file : entry.files) files[file.path] = file;
    return files;
  }

  ScratchFolder scratch;
  // Built from scratch, so it has to be declared after it.
  const std::string work = scratch / "work";
};

TEST_F(CacheRestore, WritesExactlyTheEntrysFilesWithTheirModesLessTheUmask) {
  const Entry entry = entryFrom("restored", 200000);
  // With no umask the stored modes must appear unchanged. The mask is the whole process's, so the
  // earlier one is kept and put back below.
  const mode_t umask = ::umask(0);
  restore(entry, work);
  EXPECT_EQ(filesBelow(work), filesOf(entry));
  // As the flow's own files would be under this umask: the stored mode is what it asked for.
  fs::remove_all(work);
  fs::create_directories(work);
  ::umask(077);
  restore(entry, work);
  ::umask(umask);
  std::map<std::string, File> masked = filesOf(entry);
  // A umask of 077 takes away the group and other bits: 0755 becomes 0700 and 0644 becomes 0600.
  for (auto& [path, file] : masked) file.mode &= 0700;
  EXPECT_EQ(filesBelow(work), masked);
}

TEST_F(CacheRestore, ReplacesFilesAndLinksWithoutFollowingThem) {
  const Entry entry = entryFrom("replacing");
  const std::string outside = scratch / "outside";
  writeFile(outside, "not the cache's");
  writeFile(fs::path(work) / "design.txt", "an earlier run's design");
  fs::create_symlink(outside, fs::path(work) / "run.sh");
  restore(entry, work);
  EXPECT_EQ(filesBelow(work), filesOf(entry));
  EXPECT_FALSE(fs::is_symlink(fs::path(work) / "run.sh"));
  EXPECT_EQ(slurp(outside), "not the cache's");
}

TEST_F(CacheRestore, RefusesPathsThatLeaveTheFolderBeforeWritingAnything) {
  for (const BadFiles& bad : kBadFiles) {
    // The good file comes first: a restore that checked each file only when its turn came would
    // leave good.txt behind, and the empty folder below rules that out.
    Entry entry{"{}", {File{"good.txt", "good", 0644}}, ""};
    entry.files.insert(entry.files.end(), bad.files.begin(), bad.files.end());
    EXPECT_EQ(restoreError(entry), "cannot restore " + bad.path + " in " + work + ": " + bad.why)
        << bad.name;
    EXPECT_TRUE(fs::is_empty(work)) << bad.name;
  }
  // Nothing beside the folder either.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
}

TEST_F(CacheRestore, RefusesToGoThroughALinkOrAFile) {
  const std::string outside = scratch / "outside";
  fs::create_directory(outside);
  fs::create_symlink(outside, fs::path(work) / "reports");
  const Entry entry = entryFrom("linked");  // has reports/netlist/linked.bin
  EXPECT_EQ(restoreError(entry), "cannot restore reports/netlist/linked.bin in " + work +
                                     ": reports is a symbolic link");
  fs::remove(fs::path(work) / "reports");
  fs::create_directory(fs::path(work) / "reports");
  // Now the first folder is real and the second is the link, so each step of the path has to be
  // checked, not just the first.
  fs::create_symlink(outside, fs::path(work) / "reports/netlist");
  EXPECT_EQ(restoreError(entry), "cannot restore reports/netlist/linked.bin in " + work +
                                     ": reports/netlist is a symbolic link");
  EXPECT_TRUE(fs::is_empty(outside));
  fs::remove(fs::path(work) / "reports/netlist");
  writeFile(fs::path(work) / "reports/netlist", "a file");
  EXPECT_EQ(restoreError(entry), "cannot restore reports/netlist/linked.bin in " + work +
                                     ": reports/netlist is not a folder");
}

TEST_F(CacheRestore, AMissingFolderIsAnError) {
  const std::string missing = scratch / "missing";
  EXPECT_THROW(restore(entryFrom("a"), missing), std::runtime_error);
  EXPECT_NO_THROW(restore(Entry{}, missing)) << "nothing to write";
}

}  // namespace
}  // namespace morvalen::synth::store::testing
