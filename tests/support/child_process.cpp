// SPDX-License-Identifier: Apache-2.0
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "read_file.hpp"
#include "scratch_folder.hpp"

namespace morvalen::test {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Between two looks at a child that `stuck` watches: it paces the looks and bounds nothing.
constexpr int kLookPauseMs = 5;

// What the child needs, made before fork: after it, only async-signal-safe calls are made (and
// the test's own `inChild`).
struct ChildSetup {
  const ChildStart& start;
  char* const* argv;
  char* const* envp;  // null: the test's environment
  int in;             // standard input: a memory file holding `input`
  const char* out;
  const char* err;
  int errPipe;  // the write end, or -1 for the file `err`
  rlimit cpu;
};

// SIGXCPU at the soft limit tells what happened; SIGKILL follows, should it be ignored. Within
// a hard limit the test itself may run under.
rlimit cpuLimit(rlim_t seconds) {
  rlimit inherited{};
  ::getrlimit(RLIMIT_CPU, &inherited);
  const rlim_t hard = std::min(seconds + 5, inherited.rlim_max);
  return {std::min(seconds, hard), hard};
}

[[noreturn]] void becomeChild(const ChildSetup& setup) {
  const auto onto = [](const char* path, int flags, int fd) {
    const int opened = ::open(path, flags, 0644);
    if (opened < 0 || ::dup2(opened, fd) < 0) ::_exit(126);
    ::close(opened);
  };
  if (::dup2(setup.in, 0) < 0) ::_exit(126);
  onto(setup.out, O_WRONLY | O_CREAT | O_TRUNC, 1);
  if (setup.errPipe >= 0) {
    if (::dup2(setup.errPipe, 2) < 0) ::_exit(126);
  } else {
    onto(setup.err, O_WRONLY | O_CREAT | O_TRUNC, 2);
  }
  if (setup.start.closeStderr) ::close(2);
  if (setup.start.ignoreFileSizeSignal) ::signal(SIGXFSZ, SIG_IGN);
  if (::setrlimit(RLIMIT_CPU, &setup.cpu) != 0) ::_exit(126);
  for (const ResourceLimit& limit : setup.start.limits) {
    const rlimit bound{limit.value, limit.value};
    if (::setrlimit(limit.resource, &bound) != 0) ::_exit(126);
  }
  if (!setup.start.directory.empty() && ::chdir(setup.start.directory.c_str()) != 0) ::_exit(126);
  if (setup.start.inChild) setup.start.inChild();
  if (setup.envp != nullptr)
    ::execve(setup.argv[0], setup.argv, setup.envp);
  else
    ::execv(setup.argv[0], setup.argv);
  ::_exit(127);
}

// The words of a list as the exec calls take them, kept alive with it.
class Words {
 public:
  explicit Words(std::vector<std::string> words) : words_(std::move(words)) {
    for (std::string& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
  }
  Words(const Words&) = delete;
  Words& operator=(const Words&) = delete;
  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// A descriptor closed when the test is done with it.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The child's standard input: a file in memory holding `bytes` (a regular file, as a user's).
int inputHolding(const std::string& bytes) {
  const int fd = ::memfd_create("morvalen-test-input", MFD_CLOEXEC);
  if (fd < 0) fail("cannot make the child's standard input");
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      ::close(fd);
      fail("cannot write the child's standard input");
    }
    done += static_cast<size_t>(wrote);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// Forks and execs the child with these destinations of its output and error.
pid_t spawn(const ChildStart& start, const fs::path& out, const fs::path& err, int errPipe) {
  if (start.argv.empty()) throw std::invalid_argument("no program to run as a child");
  const Words argv(start.argv);
  std::optional<Words> envp;
  if (start.environment) envp.emplace(*start.environment);
  const Descriptor in{inputHolding(start.input)};
  const ChildSetup setup{start,       argv.get(), envp ? envp->get() : nullptr, in.fd, out.c_str(),
                         err.c_str(), errPipe,    cpuLimit(start.cpuSeconds)};
  const pid_t pid = ::fork();
  if (pid < 0) fail("cannot fork");
  if (pid == 0) becomeChild(setup);
  return pid;
}

ChildOutcome endingOf(int status) {
  ChildOutcome outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return outcome;
}

// Ends and reaps a child that the test stopped watching early (it threw).
struct Reaper {
  pid_t pid;
  bool reaped = false;
  ~Reaper() {
    if (reaped) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

}  // namespace

ChildOutcome runChild(const ChildStart& start) {
  const ScratchFolder streams("morvalen-streams");
  const fs::path out = start.stdoutPath.empty() ? streams.path() / "stdout" : start.stdoutPath;
  const fs::path err = start.stderrPath.empty() ? streams.path() / "stderr" : start.stderrPath;

  const bool watchStderr = start.signalAfterFirstLine != 0;
  int errPipe[2] = {-1, -1};
  // Close-on-exec, so that no other child started meanwhile holds the pipe open.
  if (watchStderr && ::pipe2(errPipe, O_CLOEXEC) != 0) fail("cannot make a pipe");
  const pid_t pid = spawn(start, out, err, errPipe[1]);
  Reaper child{pid};

  ChildOutcome outcome;
  int errRead = errPipe[0];
  if (watchStderr) ::close(errPipe[1]);
  bool signalled = false;
  int status = 0;
  for (;;) {
    if (errRead >= 0) {
      pollfd readable{errRead, POLLIN, 0};
      const int ready = ::poll(&readable, 1, start.stuck ? kLookPauseMs : -1);
      if (ready < 0 && errno != EINTR) fail("cannot poll the child's standard error");
      if (ready > 0) {
        char buffer[4096];
        const ssize_t got = ::read(errRead, buffer, sizeof buffer);
        if (got > 0) {
          outcome.err.append(buffer, static_cast<size_t>(got));
          if (!signalled && outcome.err.find('\n') != std::string::npos) {
            ::kill(pid, start.signalAfterFirstLine);
            signalled = true;
          }
        } else if (got == 0 || errno != EINTR) {
          ::close(errRead);
          errRead = -1;
        }
      }
    } else {
      const pid_t ended = ::waitpid(pid, &status, start.stuck ? WNOHANG : 0);
      if (ended == pid) break;
      if (ended < 0 && errno != EINTR) fail("cannot wait for the child");
      if (ended == 0) ::poll(nullptr, 0, kLookPauseMs);
    }
    if (start.stuck && !outcome.stuck && start.stuck(pid)) {
      ::kill(pid, SIGKILL);
      outcome.stuck = true;
    }
  }
  child.reaped = true;
  const ChildOutcome ending = endingOf(status);
  outcome.status = ending.status;
  outcome.signal = ending.signal;
  if (start.stdoutPath.empty()) outcome.out = slurp(out);
  if (!watchStderr && start.stderrPath.empty()) outcome.err = slurp(err);
  return outcome;
}

pid_t startChild(const ChildStart& start) {
  if (start.stdoutPath.empty() || start.stderrPath.empty())
    throw std::invalid_argument("a child started apart needs files for its output and error");
  return spawn(start, start.stdoutPath, start.stderrPath, -1);
}

ChildOutcome waitForChild(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return endingOf(status);
    if (errno != EINTR) fail("cannot wait for the child");
  }
}

bool blockedReading(pid_t pid, const fs::path& file) {
  struct stat target {};
  if (::stat(file.c_str(), &target) != 0) return false;
  const fs::path process = fs::path("/proc") / std::to_string(pid);
  std::error_code gone;
  for (const auto& task : fs::directory_iterator(process / "task", gone)) {
    // Sleeping ('S', the field after the command's name in parentheses), not merely preempted
    // inside the call.
    const std::string stat = slurp(task.path() / "stat");
    const size_t name = stat.rfind(')');
    if (name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] != 'S') continue;
    // The call and its arguments: "0 0x3 ..." is read() on descriptor 3.
    std::istringstream call(slurp(task.path() / "syscall"));
    long number = -1;
    std::string descriptor;
    if (!(call >> number >> descriptor) || number != SYS_read) continue;
    const long fd = std::strtol(descriptor.c_str(), nullptr, 16);
    struct stat opened {};
    if (::stat((process / "fd" / std::to_string(fd)).c_str(), &opened) == 0 &&
        opened.st_dev == target.st_dev && opened.st_ino == target.st_ino)
      return true;
  }
  return false;
}

ChildBody::ChildBody(const std::function<std::string()>& body) {
  int channel[2];
  if (::pipe(channel) != 0) {
    failure_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  pid_ = ::fork();
  if (pid_ < 0) failure_ = std::string("fork: ") + std::strerror(errno);
  if (pid_ == 0) {
    ::close(channel[0]);
    const rlimit cpu{60, 60};
    ::setrlimit(RLIMIT_CPU, &cpu);
    std::string answer;
    try {
      answer = body();
    } catch (const std::exception& error) {
      answer = std::string("threw: ") + error.what();
    }
    const char* next = answer.data();
    for (size_t left = answer.size(); left > 0;) {
      const ssize_t written = ::write(channel[1], next, left);
      if (written <= 0) break;
      next += written;
      left -= static_cast<size_t>(written);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  channel_ = channel[0];
}

ChildBody::~ChildBody() { answer(); }

std::string ChildBody::answer() {
  if (pid_ <= 0) return failure_;
  std::string answer;
  char block[4096];
  for (ssize_t got; (got = ::read(channel_, block, sizeof block)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    answer.append(block, static_cast<size_t>(got));
  }
  ::close(channel_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  failure_ =
      WIFEXITED(status) ? answer : "the child ended by signal " + std::to_string(WTERMSIG(status));
  return failure_;
}

}  // namespace morvalen::test
