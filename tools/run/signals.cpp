// SPDX-License-Identifier: Apache-2.0
#include "run/signals.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace morvalen::synth {
namespace {

// Decides what an ending signal does: wake an event loop, ask the run to stop, wait for an entry
// point, or clean up and end the process. The handler tries these in that order, steered by flags
// that the scoped classes set and clear. What has to be unlinked or killed stands in fixed slot
// tables, so the handler allocates nothing.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT,
                                  SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2};

// The handler's view of the run; written by the main thread, read by the handler.
volatile sig_atomic_t synthesising = 0;
volatile sig_atomic_t interruptRequested = 0;
volatile sig_atomic_t inEntryPoint = 0;
volatile sig_atomic_t waitingSignal = 0;
volatile sig_atomic_t loopPipe = -1;  // SignalsToEventLoop's write end, while alive
volatile sig_atomic_t loopSignal = 0;
char temporaryPath[kTemporaryFiles][PATH_MAX + 1];
volatile sig_atomic_t hasTemporary[kTemporaryFiles] = {};
volatile sig_atomic_t processGroup[kProcessGroups] = {};
// Which signals catchEndingSignals caught (the others were ignored at the start).
bool caught[NSIG] = {};
struct sigaction fileSizeAtStart {};

[[noreturn]] void endBy(int signal) {
  for (int slot = 0; slot < kTemporaryFiles; ++slot)
    if (hasTemporary[slot]) ::unlink(temporaryPath[slot]);
  // A free slot holds 0, and kill with 0 would hit the tool's own group; the negated number
  // reaches the whole registered group.
  for (int slot = 0; slot < kProcessGroups; ++slot)
    if (const pid_t group = processGroup[slot]; group > 0) ::kill(-group, SIGKILL);
  ::signal(signal, SIG_DFL);
  // Inside the handler this signal is blocked, so the raise would stay pending without the
  // unblocking.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // the default action of these ends the process; not reached
}

void onEndingSignal(int signal) {
  // loopSignal stays set after the pipe is drained, so a second signal passes this branch by.
  if (loopPipe >= 0 && !loopSignal) {
    loopSignal = signal;
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(loopPipe, &byte, 1);
    errno = saved;
    return;
  }
  // A second SIGINT falls through: it waits if an entry point is running, otherwise it ends the
  // run.
  if (signal == SIGINT && synthesising && !interruptRequested) {
    interruptRequested = 1;
    return;
  }
  if (inEntryPoint && !waitingSignal) {
    waitingSignal = signal;
    return;
  }
  endBy(signal);
}

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kEndingSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

ClosedStandardDescriptors openClosedStandardDescriptors() {
  bool closed[3] = {};
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) < 0) {
      closed[fd] = true;
      const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      // open gives the lowest free number, and those below fd are open by now, so any other answer
      // is a failure.
      if (opened != fd) ::_exit(2);  // not even /dev/null: nothing can be reported
    }
  return {closed[0], closed[1], closed[2]};
}

void catchEndingSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &fileSizeAtStart);
  for (const int signal : kEndingSignals) {
    struct sigaction previous {};
    ::sigaction(signal, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;  // as nohup or the caller wants
    caught[signal] = true;
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    // With all the ending signals blocked during the handler, none can cut in between its test of
    // a flag and the setting of it.
    action.sa_mask = endingSignals();
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
}

SynthesisPhase::SynthesisPhase() { synthesising = 1; }
SynthesisPhase::~SynthesisPhase() { synthesising = 0; }
bool SynthesisPhase::interrupted() { return interruptRequested != 0 || loopSignal != 0; }

SignalsToEventLoop::SignalsToEventLoop() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  read_ = ends[0];
  write_ = ends[1];
  loopPipe = write_;
}

SignalsToEventLoop::~SignalsToEventLoop() {
  // Cleared before the close, or a signal in between would write to a closed descriptor.
  loopPipe = -1;
  ::close(read_);
  ::close(write_);
}

void SignalsToEventLoop::drain() const {
  char bytes[64];
  while (::read(read_, bytes, sizeof bytes) > 0) {
  }
}

int stoppingSignal() {
  if (loopSignal != 0) return loopSignal;
  return interruptRequested != 0 ? SIGINT : 0;
}

void endBySignal(int signal) { endBy(signal); }

int registerProcessGroup(pid_t group) {
  for (int slot = 0; slot < kProcessGroups; ++slot)
    if (processGroup[slot] == 0) {
      processGroup[slot] = group;
      return slot;
    }
  return -1;
}

void forgetProcessGroup(int slot) {
  if (slot >= 0) processGroup[slot] = 0;
}

void restoreDefaultSignals() {
  loopPipe = -1;
  for (volatile sig_atomic_t* flag :
       {&loopSignal, &synthesising, &interruptRequested, &inEntryPoint, &waitingSignal})
    *flag = 0;
  for (int slot = 0; slot < kTemporaryFiles; ++slot) hasTemporary[slot] = 0;
  for (int slot = 0; slot < kProcessGroups; ++slot) processGroup[slot] = 0;
  for (const int signal : kEndingSignals)
    if (caught[signal]) ::signal(signal, SIG_DFL);
  ::sigaction(SIGXFSZ, &fileSizeAtStart, nullptr);
  // Unblocked last: a signal already pending then meets the restored action and the emptied
  // tables, not the parent's.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

EntryPointCall::EntryPointCall() { inEntryPoint = 1; }
EntryPointCall::~EntryPointCall() {
  // Cleared before waitingSignal is read: a signal arriving between the two then ends the run at
  // once instead of being stored unseen.
  inEntryPoint = 0;
  if (const int signal = waitingSignal) endBy(signal);
}

int registerTemporaryFile(const char* path) {
  const size_t length = std::strlen(path);
  for (int slot = 0; slot < kTemporaryFiles; ++slot) {
    // A path of exactly PATH_MAX characters still fits with its terminator; a longer one gets no
    // slot and the answer is -1.
    if (hasTemporary[slot] || length > PATH_MAX) continue;
    std::memcpy(temporaryPath[slot], path, length + 1);
    // Set only after the copy, so that a set flag means a whole path.
    hasTemporary[slot] = 1;
    return slot;
  }
  return -1;
}

void forgetTemporaryFile(int slot) {
  if (slot >= 0) hasTemporary[slot] = 0;
}

BlockedSignals::BlockedSignals() {
  const sigset_t set = endingSignals();
  ::sigprocmask(SIG_BLOCK, &set, &saved_);
}
BlockedSignals::~BlockedSignals() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace morvalen::synth
