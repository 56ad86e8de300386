// SPDX-License-Identifier: Apache-2.0
// morvalen-synth run as a child of the test, in a scratch folder of its own, with the
// misbehaving flow's call log there; and what became of the processes it started.
#ifndef MORVALEN_TESTS_TOOL_PROCESS_HPP
#define MORVALEN_TESTS_TOOL_PROCESS_HPP

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "instances.hpp"
#include "read_file.hpp"
#include "scratch_folder.hpp"

namespace morvalen::test {

namespace fs = std::filesystem;

// How a process ended.
struct Ending {
  bool exited = true;  // else killed by a signal
  int value = 0;       // its exit status or the signal
  bool operator==(const Ending&) const = default;
};
inline Ending exited(int status) { return {true, status}; }
inline Ending killedBy(int signal) { return {false, signal}; }
void PrintTo(const Ending& ending, std::ostream* out);

struct Finished {
  Ending ending;
  std::string out;
  std::string err;
};

// A JSON array of DDS mixer instances named "top::rx::WORD" for each of `words` (the misbehaving
// flow acts on the words of the design name).
std::string instancesNamed(const std::vector<std::string>& words);

// The scheduler's state of a process ('R', 'S', 'Z', ...), '?' when it is gone.
char stateOf(pid_t pid);

// Whether the process has ended, or is sure to (SIGKILL is pending for it). The test is the
// subreaper of what the tool starts, so that an orphan becomes its child: one that ended, or is
// ending, is reaped here; one of the test's that lives on is killed, so that no test leaves it
// behind.
bool endedOrEnding(pid_t pid);

class ToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  void write(const std::string& name, const std::string& content) const;

  // How morvalen-synth is started with `args` in the scratch folder: its standard output and
  // error in files, its CPU time limited (as its workers' each), no core file. `inChild`, when
  // given, runs in the tool's process just before the exec (a limit, an affinity, a signal's
  // disposition). A test changes what else it needs (an environment, a limit) and starts it.
  ChildStart toolStart(const std::vector<std::string>& args,
                       const std::function<void()>& inChild = {}) const;
  pid_t start(const std::vector<std::string>& args,
              const std::function<void()>& inChild = {}) const;
  pid_t start(const ChildStart& tool) const { return startChild(tool); }
  Finished finish(pid_t tool) const;
  Finished run(const std::vector<std::string>& args) const { return finish(start(args)); }
  // As run, with standard error (and input) on a terminal, read until the tool ends.
  Finished runOnTerminal(const std::vector<std::string>& args) const;

  // The call log's lines, cut at their tabs: design name, pid[, lingering child's pid].
  std::vector<std::vector<std::string>> calls() const;
  // Waits, looking again and again, until the call log has `count` lines; false when the tool
  // ended first.
  bool awaitCalls(size_t count, pid_t tool) const;
  // Every pid in the call log: the workers' and their children's.
  std::vector<pid_t> loggedPids() const;

  // The names in a folder below the scratch folder, sorted.
  std::vector<std::string> filesIn(const fs::path& folder) const;

  fs::path scratch_;
  std::optional<ScratchFolder> folder_;

 private:
  [[noreturn]] void execTool(const std::vector<std::string>& args) const;
};

}  // namespace morvalen::test

#endif
