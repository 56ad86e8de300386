// SPDX-License-Identifier: Apache-2.0
#include "workers/child.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "run/signals.hpp"

namespace morvalen::synth {
namespace {

// The exit status of a child that could not be set up (the tool ended meanwhile, or no
// descriptor was left).
constexpr int kNotSetUp = 125;

[[noreturn]] void startChild(pid_t parent, int channel, int output,
                             const std::function<void()>& body) {
  ::setpgid(0, 0);
  // Asked first, checked next: a tool that ended before the request sends no signal.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(kNotSetUp);
  // Above the numbers they go to first, so that no dup2 below overwrites one still needed.
  const int channelCopy = ::fcntl(channel, F_DUPFD_CLOEXEC, 10);
  const int outputCopy = ::fcntl(output, F_DUPFD_CLOEXEC, 10);
  const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (channelCopy < 0 || outputCopy < 0 || nothing < 0 || ::dup2(nothing, 0) < 0 ||
      ::dup2(outputCopy, 1) < 0 || ::dup2(outputCopy, 2) < 0 ||
      ::dup2(channelCopy, Child::kChannel) < 0 ||
      ::fcntl(Child::kChannel, F_SETFD, FD_CLOEXEC) != 0 ||
      ::close_range(Child::kChannel + 1, ~0U, 0) != 0)
    ::_exit(kNotSetUp);
  restoreDefaultSignals();
  try {
    body();
  } catch (...) {
    ::_exit(kNotSetUp);
  }
  std::exit(0);
}

}  // namespace

std::string Ending::text() const {
  if (exited) return "exited with status " + std::to_string(value);
  const char* abbreviation = ::sigabbrev_np(value);
  const char* description = ::strsignal(value);
  std::string text = "was killed by signal ";
  text += abbreviation != nullptr ? "SIG" + std::string(abbreviation) : std::to_string(value);
  if (description != nullptr) ((text += " (") += description) += ')';
  return text;
}

Child::Child(int channel, int output, const std::function<void()>& body) {
  const pid_t parent = ::getpid();
  std::fflush(nullptr);  // nothing buffered now is written again by the child
  int forkError = 0;
  {
    // No signal reaches the tool's handlers in the child before they are replaced there.
    const BlockedSignals blocked;
    pid_ = ::fork();
    if (pid_ == 0) startChild(parent, channel, output, body);
    forkError = errno;
    if (pid_ > 0) {
      ::setpgid(pid_, pid_);  // as the child does: whichever comes first
      groupSlot_ = registerProcessGroup(pid_);
    }
  }
  if (pid_ < 0) {
    if (forkError == ENOMEM) throw std::bad_alloc();  // as the tool's own allocations
    throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(forkError));
  }
  // By the system call: glibc 2.36 declares pidfd_open without C linkage for C++.
  pidFd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (!pidFd_) {
    const int error = errno;
    reap();
    throw std::runtime_error(std::string("cannot watch a process: ") + std::strerror(error));
  }
}

Child::~Child() { reap(); }

void Child::killGroup() const {
  if (!ending_) ::kill(-pid_, SIGKILL);
}

Ending Child::reap() {
  if (ending_) return *ending_;
  // Unreaped, its pid cannot be taken by another process: the group killed is its own.
  ::kill(-pid_, SIGKILL);
  forgetProcessGroup(groupSlot_);  // before its pid is free again
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  ending_ = WIFSIGNALED(status) ? Ending{false, WTERMSIG(status)} : Ending{true, WEXITSTATUS(status)};
  pidFd_.reset();
  return *ending_;
}

}  // namespace morvalen::synth
