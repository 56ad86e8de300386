// SPDX-License-Identifier: Apache-2.0
// An interrupt while the page is being written: -o keeps its old contents, as exit 130 says
// ("nothing was written"), since -o and the page are put in place together at the end. The page
// goes to a FIFO that the test reads, so the tool is surely in the middle of it when told.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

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

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(scratch.c_str()) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::execl(MORVALEN_SYNTH_PATH, MORVALEN_SYNTH_PATH, "-q", "-o", "out.json", "--report", "page",
            MORVALEN_EXAMPLES_DIR "/dds_mixer.json", static_cast<char*>(nullptr));
    ::_exit(127);
  }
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
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) ||
              (WIFEXITED(status) && WEXITSTATUS(status) == 130))
      << status;
  EXPECT_EQ(slurp(scratch / "out.json"), "old");
  for (const auto& entry : fs::directory_iterator(scratch))  // the history apart
    EXPECT_FALSE(entry.path().filename().string().starts_with(".") &&
                 entry.path().filename() != ".morvalen-history")
        << entry.path();
}

}  // namespace
