// SPDX-License-Identifier: Apache-2.0
#include "tool_process.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace morvalen::test {
namespace {

// Starts the tool as a child of the test, collects its output and ending, and tells from /proc
// what became of the processes it left. An ordinary run goes through startChild with output sent
// to two hidden files, which finish reads once the tool has been waited for. A run on a terminal
// forks here instead and reads the pseudo-terminal. SetUp must come first: it makes the scratch
// folder and exports the call log's path, which the children inherit and the log readers poll.
// Being the subreaper is what lets endedOrEnding reap orphans.
constexpr rlim_t kCpuSeconds = 30;

// The bits of a /proc/PID/status line "NAME:\tHEX".
unsigned long long maskOf(const std::string& status, const std::string& name) {
  // The leading newline pins the name to the start of a line. The 3 added below skips that
  // newline, the colon and the tab: for "SigPnd" the digits begin 6 + 3 = 9 characters after the
  // match.
  const size_t at = status.find('\n' + name + ":\t");
  return at == std::string::npos
             ? 0
             : std::strtoull(status.c_str() + at + name.size() + 3, nullptr, 16);
}

// Killed and ending: SIGKILL pending, or the exit under way (PF_EXITING in /proc/PID/stat).
bool dying(pid_t pid) {
  const std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
  // Signal N is bit N - 1 of these masks, so SIGKILL (9) is 0x100. A kill sent to the whole
  // process shows in ShdPnd, one sent to a thread in SigPnd, hence both are read.
  const unsigned long long kill = 1ull << (SIGKILL - 1);
  if ((maskOf(status, "SigPnd") | maskOf(status, "ShdPnd")) & kill) return true;
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold spaces or a ')', so fields are
  // counted from the last one. What follows ") " starts at field 3, the state, and the flags are
  // field 9.
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return true;  // gone meanwhile
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  unsigned long flags = 0;
  for (int i = 3; i <= 9 && fields >> field; ++i)
    if (i == 9) flags = std::stoul(field);
  constexpr unsigned long kExiting = 0x4;
  return (flags & kExiting) != 0;
}

}  // namespace

void PrintTo(const Ending& ending, std::ostream* out) {
  *out << (ending.exited ? "exited with " : "killed by signal ") << ending.value;
}

std::string instancesNamed(const std::vector<std::string>& words) { return mixersNamed(words); }

char stateOf(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

bool endedOrEnding(pid_t pid) {
  int status = 0;
  // Three answers matter: the pid when a child had ended and is now reaped, 0 when it is a child
  // still running, and -1 when it is no child of the test.
  const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
  if (reaped == pid) return true;
  const bool ours = reaped == 0;
  // Looked at again for a while only in case the kill is caught between its two marks.
  for (int look = 0; look < 500; ++look) {
    // Signal 0 delivers nothing and just asks whether the pid exists. A zombie counts as ended,
    // which also covers one that another parent has yet to reap.
    if (::kill(pid, 0) != 0 || stateOf(pid) == 'Z' || stateOf(pid) == '?' || dying(pid)) {
      // This wait may block, but briefly, as the child is already ending; without it a zombie
      // would stay behind.
      if (ours) ::waitpid(pid, &status, 0);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // observed again, not timed
  }
  if (ours) {  // never a process that is not the test's: its pid may be another's by now
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  // Still false after the kill above: the answer is that the process outlived about 500 looks of
  // 10 ms, some 5 seconds.
  return false;
}

void ToolTest::SetUpTestSuite() {
  // What the tool leaves behind, orphaned, becomes the test's to see and reap.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

void ToolTest::SetUp() {
  scratch_ = folder_.emplace("morvalen-workers").path();
  ::setenv("MORVALEN_TEST_FLOW_LOG", (scratch_ / "calls.log").c_str(), 1);
}

void ToolTest::TearDown() {
  ::unsetenv("MORVALEN_TEST_FLOW_LOG");
  folder_.reset();
}

void ToolTest::write(const std::string& name, const std::string& content) const {
  // The temporary stream is closed at the end of the statement, so the content is in the file
  // before a tool is started.
  std::ofstream(scratch_ / name, std::ios::binary) << content;
}

// Runs in the forked child and does not return. It leaves by _exit, so the copy of the test
// process neither runs exit handlers nor flushes inherited buffers; 126 means the preparation
// failed, 127 the exec.
void ToolTest::execTool(const std::vector<std::string>& args) const {
  std::vector<std::string> words{MORVALEN_SYNTH_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into `words`, so they are taken once it is complete; a later insertion could
  // move the strings.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The soft limit brings SIGXCPU at 30 seconds, the hard one SIGKILL at 31 should the tool
  // survive that.
  const rlimit cpu{kCpuSeconds, kCpuSeconds + 1};
  const rlimit noCore{0, 0};
  if (::setrlimit(RLIMIT_CPU, &cpu) != 0 || ::setrlimit(RLIMIT_CORE, &noCore) != 0 ||
      ::chdir(scratch_.c_str()) != 0)
    ::_exit(126);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

ChildStart ToolTest::toolStart(const std::vector<std::string>& args,
                               const std::function<void()>& inChild) const {
  ChildStart start;
  start.argv = {MORVALEN_SYNTH_PATH};
  start.argv.insert(start.argv.end(), args.begin(), args.end());
  start.directory = scratch_;
  // finish reads these same two fixed names, so two tools running at once in one scratch folder
  // would share them.
  start.stdoutPath = scratch_ / ".stdout";
  start.stderrPath = scratch_ / ".stderr";
  start.cpuSeconds = kCpuSeconds;
  start.limits = {{RLIMIT_CORE, 0}};
  start.inChild = inChild;
  return start;
}

pid_t ToolTest::start(const std::vector<std::string>& args,
                      const std::function<void()>& inChild) const {
  return startChild(toolStart(args, inChild));
}

Finished ToolTest::finish(pid_t tool) const {
  Finished finished;
  const ChildOutcome ended = waitForChild(tool);
  finished.ending = ended.signal != 0 ? killedBy(ended.signal) : exited(ended.status);
  finished.out = slurp(scratch_ / ".stdout");
  finished.err = slurp(scratch_ / ".stderr");
  // Removed so that a later listing of the scratch folder does not show them.
  fs::remove(scratch_ / ".stdout");
  fs::remove(scratch_ / ".stderr");
  return finished;
}

// forkpty puts the child's three standard streams on the terminal, so standard output arrives in
// `err` too and `out` stays empty.
Finished ToolTest::runOnTerminal(const std::vector<std::string>& args) const {
  int terminal = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 200;
  const pid_t tool = ::forkpty(&terminal, nullptr, nullptr, &size);
  if (tool == 0) execTool(args);
  Finished finished;
  EXPECT_GT(tool, 0);
  if (tool < 0) return finished;
  char buffer[4096];
  // Until the last process holding the terminal is gone: then a read fails (EIO).
  for (ssize_t got;
       (got = ::read(terminal, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR);)
    if (got > 0) finished.err.append(buffer, static_cast<size_t>(got));
  ::close(terminal);
  // Waited for after the reading: a tool with much to say would block on a full terminal that
  // nobody drains.
  int status = 0;
  EXPECT_EQ(::waitpid(tool, &status, 0), tool);
  finished.ending = WIFSIGNALED(status) ? killedBy(WTERMSIG(status)) : exited(WEXITSTATUS(status));
  return finished;
}

std::vector<std::vector<std::string>> ToolTest::calls() const {
  return tabSeparatedLines(scratch_ / "calls.log");
}

bool ToolTest::awaitCalls(size_t count, pid_t tool) const {
  while (calls().size() < count) {
    // WNOWAIT leaves an ended tool waitable, so finish can still collect its status. With WNOHANG,
    // success and a zero si_pid mean that it is still running.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(tool), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == tool)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // observed again, not timed
  }
  return true;
}

std::vector<pid_t> ToolTest::loggedPids() const {
  std::vector<pid_t> pids;
  // Field 0 is the design name, so the pids start at field 1.
  for (const auto& call : calls())
    for (size_t field = 1; field < call.size(); ++field) pids.push_back(std::stoi(call[field]));
  return pids;
}

// A folder that does not exist gives an empty list, the same as an empty one.
std::vector<std::string> ToolTest::filesIn(const fs::path& folder) const {
  std::vector<std::string> names;
  if (fs::is_directory(scratch_ / folder))
    for (const auto& entry : fs::directory_iterator(scratch_ / folder))
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace morvalen::test
