// SPDX-License-Identifier: Apache-2.0
#include "run/signals.hpp"

#include <climits>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace morvalen::synth {
namespace {

constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT,
                                  SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2};

// The handler's view of the run; written by the main thread, read by the handler.
volatile sig_atomic_t synthesising = 0;
volatile sig_atomic_t interruptRequested = 0;
volatile sig_atomic_t inEntryPoint = 0;
volatile sig_atomic_t waitingSignal = 0;
char temporaryPath[kTemporaryFiles][PATH_MAX + 1];
volatile sig_atomic_t hasTemporary[kTemporaryFiles] = {};

[[noreturn]] void endBy(int signal) {
  for (int slot = 0; slot < kTemporaryFiles; ++slot)
    if (hasTemporary[slot]) ::unlink(temporaryPath[slot]);
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // the default action of these ends the process; not reached
}

void onEndingSignal(int signal) {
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
      if (opened != fd) ::_exit(2);  // not even /dev/null: nothing can be reported
    }
  return {closed[0], closed[1], closed[2]};
}

void catchEndingSignals() {
  ::signal(SIGXFSZ, SIG_IGN);
  for (const int signal : kEndingSignals) {
    struct sigaction previous {};
    ::sigaction(signal, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;  // as nohup or the caller wants
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    action.sa_mask = endingSignals();
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
}

SynthesisPhase::SynthesisPhase() { synthesising = 1; }
SynthesisPhase::~SynthesisPhase() { synthesising = 0; }
bool SynthesisPhase::interrupted() { return interruptRequested != 0; }

EntryPointCall::EntryPointCall() { inEntryPoint = 1; }
EntryPointCall::~EntryPointCall() {
  inEntryPoint = 0;
  if (const int signal = waitingSignal) endBy(signal);
}

int registerTemporaryFile(const char* path) {
  const size_t length = std::strlen(path);
  for (int slot = 0; slot < kTemporaryFiles; ++slot) {
    if (hasTemporary[slot] || length > PATH_MAX) continue;
    std::memcpy(temporaryPath[slot], path, length + 1);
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
