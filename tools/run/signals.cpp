// SPDX-License-Identifier: Apache-2.0
#include "run/signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

namespace morvalen::synth {

// Catches the signals that would end a run and turns them into either a request to stop or an
// orderly end of the process. The constructor of `RunSignals` publishes its state through the
// `active` pointer, which the handler and the free functions read. The handler records the signal,
// then writes a byte to the state's pipe or cleans up and re-raises, depending on whether work is
// under way. Nested runs form a chain through `outer`, so they must end in reverse order of
// creation.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT,
                                  SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2};

// The run's view of its signals; written by the run's thread, read and written by the handler.
struct RunSignals::State {
  // These fields are shared with the handler, hence `volatile sig_atomic_t`, which a signal cannot
  // catch half written.
  volatile sig_atomic_t signal = 0;   // the stopping signal
  volatile sig_atomic_t working = 0;  // SynthesisPhase alive
  bool endOutsideWork = false;
  int pipe[2] = {-1, -1};  // the handler writes a byte per signal to pipe[1]
  char temporaryPath[kTemporaryFiles][PATH_MAX + 1] = {};
  volatile sig_atomic_t hasTemporary[kTemporaryFiles] = {};
  volatile sig_atomic_t processGroup[kProcessGroups] = {};
  bool caught[NSIG] = {};  // the caller did not ignore it
  struct sigaction before[NSIG] = {};
  struct sigaction fileSizeBefore {};
  sigset_t maskBefore{};
  State* outer = nullptr;
};

namespace {

// The run under way: the one pointer the handler needs, null between runs.
std::atomic<RunSignals::State*> active{nullptr};
// The handler loads this pointer. An atomic built on a lock could deadlock there if the signal
// interrupted the lock's holder.
static_assert(std::atomic<RunSignals::State*>::is_always_lock_free);

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kEndingSignals) sigaddset(&set, signal);
  return set;
}

// The signal is blocked while its own handler runs, so it must be unblocked for `raise` to take
// effect at once. The parent then sees a death by signal rather than an ordinary exit.
[[noreturn]] void raiseDefault(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // the default action of these ends the process; not reached
}

// Runs inside the handler, so it keeps to async-signal-safe calls. A negative pid makes `kill`
// reach the whole group; the test for above 0 skips free slots.
[[noreturn]] void endBy(RunSignals::State& state, int signal) {
  for (int slot = 0; slot < kTemporaryFiles; ++slot)
    if (state.hasTemporary[slot]) ::unlink(state.temporaryPath[slot]);
  for (int slot = 0; slot < kProcessGroups; ++slot)
    if (const pid_t group = state.processGroup[slot]; group > 0) ::kill(-group, SIGKILL);
  raiseDefault(signal);
}

void record(RunSignals::State& state, int signal) {
  // SIGINT then SIGTERM leaves SIGTERM; SIGTERM then SIGINT also leaves SIGTERM.
  if (state.signal == 0 || signal != SIGINT) state.signal = signal;
}

void onEndingSignal(int signal) {
  RunSignals::State* state = active.load();
  if (state == nullptr) raiseDefault(signal);  // not reached: the handlers go before the state
  record(*state, signal);
  if (state->working || !state->endOutsideWork) {
    // The interrupted code may be about to read `errno`, which `write` can change.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(state->pipe[1], &byte, 1);
    errno = saved;
    return;
  }
  endBy(*state, signal);
}

}  // namespace

RunSignals::RunSignals(bool endOutsideWork) : state_(new State) {
  State& state = *state_;
  state.endOutsideWork = endOutsideWork;
  // Non-blocking at both ends: a full pipe cannot hang the handler, and an empty one ends `drain`.
  if (::pipe2(state.pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    // The destructor does not run for an object whose constructor throws, so the state is freed
    // here.
    delete state_;
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(error));
  }
  // No signal falls between two handlers: the ending signals wait until all are in place.
  const sigset_t ending = endingSignals();
  ::sigprocmask(SIG_BLOCK, &ending, &state.maskBefore);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &state.fileSizeBefore);
  for (const int signal : kEndingSignals) {
    ::sigaction(signal, nullptr, &state.before[signal]);
    if (state.before[signal].sa_handler == SIG_IGN) continue;  // as nohup or the caller wants
    state.caught[signal] = true;
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    // While one ending signal is handled the others wait, so the handler is never interrupted by
    // another of them.
    action.sa_mask = ending;
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
  state.outer = active.load();
  if (state.outer != nullptr) state.signal = state.outer->signal;
  active.store(state_);
  ::sigprocmask(SIG_SETMASK, &state.maskBefore, nullptr);
}

RunSignals::~RunSignals() {
  State& state = *state_;
  const sigset_t ending = endingSignals();
  ::sigprocmask(SIG_BLOCK, &ending, nullptr);
  for (const int signal : kEndingSignals)
    if (state.caught[signal]) ::sigaction(signal, &state.before[signal], nullptr);
  ::sigaction(SIGXFSZ, &state.fileSizeBefore, nullptr);
  // The outer run is made active again before the signals are unblocked, so a waiting signal finds
  // a live state.
  active.store(state.outer);
  if (state.outer != nullptr && state.signal != 0) record(*state.outer, state.signal);
  // A signal that came meanwhile goes to the caller's handler now.
  ::sigprocmask(SIG_SETMASK, &state.maskBefore, nullptr);
  ::close(state.pipe[0]);
  ::close(state.pipe[1]);
  delete state_;
}

int RunSignals::stoppingSignal() const { return state_->signal; }

SynthesisPhase::SynthesisPhase() {
  // A count rather than a flag, so that phases may nest: the work is over only when the last one
  // ends.
  if (RunSignals::State* state = active.load()) state->working = state->working + 1;
}
SynthesisPhase::~SynthesisPhase() {
  if (RunSignals::State* state = active.load()) state->working = state->working - 1;
}
bool SynthesisPhase::interrupted() { return stoppingSignal() != 0; }

SignalsToEventLoop::SignalsToEventLoop() {
  if (const RunSignals::State* state = active.load()) {
    // The read end is borrowed from the run. `own_` stays at -1, so the destructor leaves it open.
    read_ = state->pipe[0];
    return;
  }
  if (::pipe2(own_, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  read_ = own_[0];
}

SignalsToEventLoop::~SignalsToEventLoop() {
  for (const int end : own_)
    if (end >= 0) ::close(end);
}

// Each signal handled by the run wrote one byte, so the bytes read are the count. The loop ends
// when the empty pipe makes `read` return -1.
size_t SignalsToEventLoop::drain() const {
  size_t heard = 0;
  char bytes[64];
  for (ssize_t got; (got = ::read(read_, bytes, sizeof bytes)) > 0;)
    heard += static_cast<size_t>(got);
  return heard;
}

int stoppingSignal() {
  const RunSignals::State* state = active.load();
  return state != nullptr ? state->signal : 0;
}

void endBySignal(int signal) { raiseDefault(signal); }

int registerProcessGroup(pid_t group) {
  RunSignals::State* state = active.load();
  if (state == nullptr) return -1;
  // 0 marks a free slot. With every slot taken the answer is -1, which `forgetProcessGroup`
  // ignores.
  for (int slot = 0; slot < kProcessGroups; ++slot)
    if (state->processGroup[slot] == 0) {
      state->processGroup[slot] = group;
      return slot;
    }
  return -1;
}

void forgetProcessGroup(int slot) {
  if (RunSignals::State* state = active.load(); state != nullptr && slot >= 0)
    state->processGroup[slot] = 0;
}

int registerTemporaryFile(const char* path) {
  RunSignals::State* state = active.load();
  const size_t length = std::strlen(path);
  if (state == nullptr || length > PATH_MAX) return -1;
  for (int slot = 0; slot < kTemporaryFiles; ++slot) {
    if (state->hasTemporary[slot]) continue;
    // The path is complete before the flag is raised, as the handler unlinks whatever a raised
    // flag points to. The terminating null is copied too, which is why the buffer has PATH_MAX + 1
    // bytes.
    std::memcpy(state->temporaryPath[slot], path, length + 1);
    state->hasTemporary[slot] = 1;
    return slot;
  }
  return -1;
}

void forgetTemporaryFile(int slot) {
  if (RunSignals::State* state = active.load(); state != nullptr && slot >= 0)
    state->hasTemporary[slot] = 0;
}

BlockedSignals::BlockedSignals() {
  // The previous mask is saved and later restored whole, so a nested use does not unblock the
  // signals early.
  const sigset_t set = endingSignals();
  ::sigprocmask(SIG_BLOCK, &set, &saved_);
}
BlockedSignals::~BlockedSignals() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace morvalen::synth
