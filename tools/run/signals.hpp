// SPDX-License-Identifier: Apache-2.0
// The signals that end a run, caught for the run only, as a build tool catches them for its
// build: installed when the run begins, the caller's handlers and signal mask put back when it
// ends. Nothing here outlives the run (RunSignals); the tool's other rooms reach the run's
// signals through the functions below, which do nothing while no run is under way.
#ifndef MORVALEN_TOOLS_RUN_SIGNALS_HPP
#define MORVALEN_TOOLS_RUN_SIGNALS_HPP

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

namespace morvalen::synth {

// The ending signals: SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1 and
// SIGUSR2. While alive, each of them that the caller does not ignore is caught, and SIGXFSZ is
// ignored (a file-size limit fails the write, which the run then reports). A signal is
// recorded as the run's stopping signal (the first, or a later one other than SIGINT: a
// SIGTERM after a SIGINT asks for more) and:
//  - during the work (see SynthesisPhase), asks the work to stop: it is written to a pipe for
//    an event loop (SignalsToEventLoop), and the serial executor looks at stoppingSignal()
//    between instances;
//  - at any other point, with `endOutsideWork` (the command line's choice), ends the process
//    as the signal's default would, after removing the run's registered temporary files and
//    killing its registered process groups; without it, the run stops at its next step.
// One run at a time catches the signals; a RunSignals made while another is alive (on the same
// thread) takes over until it ends, starting with the signal the outer one heard, if any, and
// handing its own back.
class RunSignals {
 public:
  explicit RunSignals(bool endOutsideWork);  // throws std::runtime_error when no pipe can be made
  ~RunSignals();
  RunSignals(const RunSignals&) = delete;
  RunSignals& operator=(const RunSignals&) = delete;

  // The run's stopping signal; 0 while none came.
  int stoppingSignal() const;

  struct State;

 private:
  State* state_;
};

// While alive, the run is at its work: an ending signal asks it to stop and never ends the
// process.
class SynthesisPhase {
 public:
  SynthesisPhase();
  ~SynthesisPhase();
  SynthesisPhase(const SynthesisPhase&) = delete;
  SynthesisPhase& operator=(const SynthesisPhase&) = delete;
  // Whether the run under way was asked to stop.
  static bool interrupted();
};

// An event loop's view of the run's signals: fd() is readable once one came; drain() reads it
// empty and answers how many came since the last drain. With no run under way, a pipe nothing
// writes to.
class SignalsToEventLoop {
 public:
  SignalsToEventLoop();  // throws std::runtime_error when no pipe can be made
  ~SignalsToEventLoop();
  SignalsToEventLoop(const SignalsToEventLoop&) = delete;
  SignalsToEventLoop& operator=(const SignalsToEventLoop&) = delete;
  int fd() const { return read_; }
  size_t drain() const;

 private:
  int read_ = -1;
  int own_[2] = {-1, -1};  // the pipe made when no run is under way
};

// The stopping signal of the run under way; 0 when none came or no run is under way.
int stoppingSignal();

// What the signal's default action does (after the run's end, for a run stopped by it): the
// default restored, the signal unblocked and raised.
[[noreturn]] void endBySignal(int signal);

// The process groups (of worker processes) an ending signal kills (SIGKILL) when it ends the
// process: registered, with signals blocked, by the code that starts them; at most
// kProcessGroups at a time; answers the slot to forget (-1 when no run is under way).
inline constexpr int kProcessGroups = 1024;
int registerProcessGroup(pid_t group);
void forgetProcessGroup(int slot);

// The temporary files an ending signal removes when it ends the process: registered (with
// signals blocked) by the code that creates them, forgotten once renamed or removed. `path` is
// copied; at most kTemporaryFiles at a time; answers the slot to forget (-1 when no run is
// under way).
inline constexpr int kTemporaryFiles = 2;
int registerTemporaryFile(const char* path);
void forgetTemporaryFile(int slot);

// While alive, the ending signals wait: no signal falls between creating a file and
// registering it, or between looking at stoppingSignal() and acting on it.
class BlockedSignals {
 public:
  BlockedSignals();
  ~BlockedSignals();
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace morvalen::synth

#endif
