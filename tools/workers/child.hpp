// SPDX-License-Identifier: Apache-2.0
// A child process of the tool that runs the worker program (a worker, the plug-in's probe): started
// by exec (posix_spawn), never forked from the tool, so that a tool with threads, its own allocator
// or its own signal handlers (an interpreter) starts it safely, and nothing of the tool's state is
// in it. The tool watches it through a pidfd and never touches SIGCHLD.
#ifndef MORVALEN_TOOLS_WORKERS_CHILD_HPP
#define MORVALEN_TOOLS_WORKERS_CHILD_HPP

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "system/descriptor.hpp"

namespace morvalen::synth {

// How a child process ended.
struct Ending {
  bool known = true;   // false: it was reaped unseen (whoever started the tool
                       // ignores SIGCHLD)
  bool exited = true;  // else killed by a signal
  int value = 0;       // the exit status or the signal
  // "exited with status 3", "was killed by signal SIGSEGV (Segmentation fault)", "ended"
  std::string text() const;
};

// The descriptors a child starts with: /dev/null as standard input, `output` as its standard output
// and error, `channel` as kChannelAtStart, `flag` (if any) as kFlagAtStart, and no other.
struct ChildDescriptors {
  int channel = -1;
  int output = -1;
  int flag = -1;
};

// The child leads a process group of its own, starts with no signal blocked and SIGCHLD and SIGXFSZ
// at their defaults (the others as the tool's own start left them: a signal ignored then stays
// ignored), and runs `program` with `arguments` (after argv[0], the program's path).
class Child {
 public:
  static constexpr int kChannelAtStart = 3;
  static constexpr int kFlagAtStart = 4;

  // Throws std::runtime_error when no process can be started, std::bad_alloc when the system has no
  // memory for one.
  Child(const std::string& program, const std::vector<std::string>& arguments,
        const ChildDescriptors& descriptors);
  ~Child();  // kills it and what it started, and reaps it, unless reaped
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Readable once the child has ended; -1 when it had ended before it could be watched.
  int endFd() const { return pidFd_.get(); }
  bool endedUnseen() const { return !pidFd_; }
  // Kills what it started (while it lives, every process below it), then it and its group.
  void kill();
  // Once the child has ended (or to end it): kills what is left, and reaps it.
  Ending reap();

 private:
  pid_t pid_ = -1;
  Descriptor pidFd_;
  int groupSlot_ = -1;
  std::optional<Ending> ending_;
};

// The live processes below `root` (its children, theirs, ...), as /proc tells them now.
std::vector<pid_t> liveDescendants(pid_t root);

// Kills (SIGKILL) every process below `root`, again and again until no new one is found: a process
// that forks meanwhile is found by its child, whose parent, once killed, leaves it to `root` when
// `root` is its subreaper.
void killDescendants(pid_t root);

// The worker program installed beside the tool: $MORVALEN_SYNTH_WORKER when set (for tests), else
// its place relative to the executable running.
std::string defaultWorkerProgram();

}  // namespace morvalen::synth

#endif
