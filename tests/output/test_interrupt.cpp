// SPDX-License-Identifier: Apache-2.0
// An interrupt while the page is being written: -o keeps its old contents, as exit 130 says
// ("nothing was written"), since -o and the page are put in place together at the end. The page
// goes to a FIFO that the test reads, so the tool is surely in the middle of it when told.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "read_file.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using morvalen::test::slurp;

TEST(Interrupt, WhileThePageIsWrittenKeepsTheOldOutput) {
  const morvalen::test::ScratchFolder folder("morvalen-interrupt");
  const fs::path& scratch = folder.path();
  folder.write("out.json", "old");
  ASSERT_EQ(::mkfifo((scratch / "page").c_str(), 0600), 0);

  morvalen::test::ChildStart tool;
  tool.argv = {MORVALEN_SYNTH_PATH,
               "-q",
               "-o",
               "out.json",
               "--report",
               "page",
               MORVALEN_EXAMPLES_DIR "/dds_mixer.json"};
  tool.directory = scratch;
  tool.stdoutPath = tool.stderrPath = "/dev/null";
  const pid_t pid = morvalen::test::startChild(tool);
  // The tool opens the FIFO before any work; the page begins once the synthesis is done.
  const int page = ::open((scratch / "page").c_str(), O_RDONLY);
  ASSERT_GE(page, 0);
  char buffer[4096];
  size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = ::read(page, buffer + got, sizeof buffer - got);
    ASSERT_GT(n, 0) << "the page ended before it was interrupted";
    got += static_cast<size_t>(n);
  }
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  while (::read(page, buffer, sizeof buffer) > 0) {
  }
  ::close(page);
  const morvalen::test::ChildOutcome ended = morvalen::test::waitForChild(pid);
  EXPECT_TRUE(ended.signal == SIGINT || ended.status == 130) << ended.status << " " << ended.signal;
  EXPECT_EQ(slurp(scratch / "out.json"), "old");
  for (const auto& entry : fs::directory_iterator(scratch))  // the history apart
    EXPECT_FALSE(entry.path().filename().string().starts_with(".") &&
                 entry.path().filename() != ".morvalen-history")
        << entry.path();
}

}  // namespace
