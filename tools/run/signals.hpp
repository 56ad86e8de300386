// SPDX-License-Identifier: Apache-2.0
// The signals that end a run. No file of the tool's is left behind by one, and an interrupt
// (SIGINT) lets the instance under synthesis finish.
#ifndef MORVALEN_TOOLS_RUN_SIGNALS_HPP
#define MORVALEN_TOOLS_RUN_SIGNALS_HPP

#include <signal.h>
#include <sys/types.h>

namespace morvalen::synth {

// Opens /dev/null on any of the standard descriptors that is closed, so that no file the tool
// opens takes its number, and says which were. Call first.
struct ClosedStandardDescriptors {
  bool input = false;
  bool output = false;
  bool error = false;
};
ClosedStandardDescriptors openClosedStandardDescriptors();

// Catches SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1 and SIGUSR2,
// unless ignored at start. Each ends the run as its default would, after removing the
// registered temporary files and killing the registered process groups; except that while
// synthesising (see SynthesisPhase) SIGINT only asks the loop to stop (a second one ends the
// run), the first of them goes to an event loop that listens (SignalsToEventLoop), and any of
// them that arrives during an entry-point call takes effect when the call returns. SIGXFSZ is
// ignored: a file-size limit fails the write, which the tool then reports.
void catchEndingSignals();

// While alive, SIGINT is an interrupt request instead of the end.
class SynthesisPhase {
 public:
  SynthesisPhase();
  ~SynthesisPhase();
  SynthesisPhase(const SynthesisPhase&) = delete;
  SynthesisPhase& operator=(const SynthesisPhase&) = delete;
  static bool interrupted();
};

// While alive, the first ending signal is written to a pipe, for an event loop to read, instead
// of ending the run (a second one ends it as usual). The loop ends the run itself: see
// endBySignal.
class SignalsToEventLoop {
 public:
  SignalsToEventLoop();  // throws std::runtime_error when no pipe can be made
  ~SignalsToEventLoop();
  SignalsToEventLoop(const SignalsToEventLoop&) = delete;
  SignalsToEventLoop& operator=(const SignalsToEventLoop&) = delete;
  int fd() const { return read_; }  // readable once a signal came; read it empty with drain()
  void drain() const;

 private:
  int read_ = -1;
  int write_ = -1;
};

// The ending signal that asked the run to stop (SIGINT through SynthesisPhase, any of them
// through SignalsToEventLoop); 0 when none did.
int stoppingSignal();

// What an ending signal does, for a run stopped by one: the registered temporary files
// removed, the registered process groups killed, then the signal's default action.
[[noreturn]] void endBySignal(int signal);

// The process groups (of worker processes) an ending signal kills (SIGKILL) before it ends the
// tool: registered, with signals blocked, by the code that starts them; at most kProcessGroups
// at a time; answers the slot to forget.
inline constexpr int kProcessGroups = 1024;
int registerProcessGroup(pid_t group);
void forgetProcessGroup(int slot);

// For a child process of the tool, before it unblocks the ending signals: their actions as at
// the start (those ignored then stay ignored), SIGXFSZ's too, nothing registered, no signal
// blocked.
void restoreDefaultSignals();

// While alive, an ending signal waits for the entry point to return.
class EntryPointCall {
 public:
  EntryPointCall();
  ~EntryPointCall();  // raises the signal that waited, if any
  EntryPointCall(const EntryPointCall&) = delete;
  EntryPointCall& operator=(const EntryPointCall&) = delete;
};

// The temporary files a signal must remove: registered (with signals blocked) by the code that
// creates them, forgotten once renamed or removed. `path` is copied; at most kTemporaryFiles
// at a time; answers the slot to forget.
inline constexpr int kTemporaryFiles = 2;
int registerTemporaryFile(const char* path);
void forgetTemporaryFile(int slot);

// While alive, the ending signals wait: no signal falls between creating a file and
// registering it.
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
