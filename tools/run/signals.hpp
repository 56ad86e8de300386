// SPDX-License-Identifier: Apache-2.0
// The signals that end a run. No file of the tool's is left behind by one, and an interrupt
// (SIGINT) lets the instance under synthesis finish.
#ifndef MORVALEN_TOOLS_RUN_SIGNALS_HPP
#define MORVALEN_TOOLS_RUN_SIGNALS_HPP

#include <signal.h>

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
// registered temporary files; except that while synthesising (see SynthesisPhase) SIGINT only
// asks the loop to stop (a second one ends the run), and any of them that arrives during an
// entry-point call takes effect when the call returns. SIGXFSZ is ignored: a file-size limit
// fails the write, which the tool then reports.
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
