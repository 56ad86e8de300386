// SPDX-License-Identifier: Apache-2.0
// The tests' one launcher of a program as a child process, as a user runs it: its standard
// streams through files, its folder, environment and resources its own, a signal sent while it
// runs, and an end to a child that runs away. Run to its end (runChild), or started and finished
// apart (startChild, then a signal or what the test needs meanwhile, then waitForChild). A child
// is bounded by its CPU time or by what the test observes of it, never by the clock.
#ifndef MORVALEN_TESTS_CHILD_PROCESS_HPP
#define MORVALEN_TESTS_CHILD_PROCESS_HPP

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvalen::test {

struct ResourceLimit {
  int resource;  // RLIMIT_...
  rlim_t value;  // both the soft and the hard limit
};

struct ChildStart {
  std::vector<std::string> argv;     // argv[0] is the program's path
  std::filesystem::path directory;   // the working directory; empty for the test's own
  std::string input;                 // standard input, from a file holding it
  std::filesystem::path stdoutPath;  // standard output goes there, not read back; empty: captured
  std::filesystem::path stderrPath;  // the same for standard error
  bool closeStderr = false;
  // The child's whole environment ("NAME=value" each); none: the test's own.
  std::optional<std::vector<std::string>> environment;
  std::vector<ResourceLimit> limits;  // set after cpuSeconds: RLIMIT_CPU here replaces it
  // RLIMIT_CPU: a child that spins (a loop on an error) ends by SIGXCPU. Generous even for an
  // instrumented build; a busy machine delays a child but does not add to its CPU time.
  rlim_t cpuSeconds = 120;
  bool ignoreFileSizeSignal = false;  // SIGXFSZ ignored, so that a write beyond RLIMIT_FSIZE fails
  int signalAfterFirstLine = 0;       // sent once the first line has reached standard error
  // Asked while the child runs (between short pauses); true ends the child with SIGKILL: for a
  // child that blocks where the test can see it wait.
  std::function<bool(pid_t)> stuck;
  // Done in the child last, just before the exec, once its streams, folder and limits are set:
  // what only the child itself can do (a user, a umask, an affinity, a signal's disposition).
  // It may call _exit(126) when that fails.
  std::function<void()> inChild;
};

struct ChildOutcome {
  int status = -1;     // the exit status; -1 when the child ended by a signal
  int signal = 0;      // the signal that ended it, or 0
  bool stuck = false;  // ended because `stuck` said so
  std::string out;     // standard output, unless it went to stdoutPath
  std::string err;     // standard error
  bool exited() const { return signal == 0 && status >= 0; }
};

// Runs the child to its end. Exit status 126 means it could not be set up, 127 not started.
// Throws std::system_error when the test's own process cannot fork, pipe or wait.
ChildOutcome runChild(const ChildStart& start);

// Starts the child and gives its pid; it is the caller's to wait for (waitForChild). Its
// standard output and error go to stdoutPath and stderrPath, both needed here;
// signalAfterFirstLine and stuck are runChild's only.
pid_t startChild(const ChildStart& start);
// Waits for the child's end: how it ended (`out` and `err` are left to the caller's files).
ChildOutcome waitForChild(pid_t pid);

// True when a thread of process `pid` sleeps in read() on a descriptor of `file` (the same
// file system object: a FIFO, say), so waiting for more to read there.
bool blockedReading(pid_t pid, const std::filesystem::path& file);

// For a test that needs to be the child itself (no program exec'd): `body` run in a forked child
// whose CPU time is bounded (a runaway child is stopped by it, not by the clock); the child ends
// with _exit after it, never returning into the tests.
class ChildBody {
 public:
  explicit ChildBody(const std::function<std::string()>& body);
  ChildBody(const ChildBody&) = delete;
  ChildBody& operator=(const ChildBody&) = delete;
  ~ChildBody();
  // What `body` answered, once the child has ended; or why it did not end normally.
  std::string answer();
  pid_t pid() const { return pid_; }  // until answered

 private:
  pid_t pid_ = -1;
  int channel_ = -1;
  std::string failure_;
};

inline std::string answerInChild(const std::function<std::string()>& body) {
  return ChildBody(body).answer();
}

}  // namespace morvalen::test

#endif
