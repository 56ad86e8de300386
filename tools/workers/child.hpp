// SPDX-License-Identifier: Apache-2.0
// A child process of the tool that runs code of the tool's (a worker, the plug-in's probe):
// forked, not executed, so that it shares what the tool has loaded, copy-on-write.
#ifndef MORVALEN_TOOLS_WORKERS_CHILD_HPP
#define MORVALEN_TOOLS_WORKERS_CHILD_HPP

#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

#include "system/descriptor.hpp"

namespace morvalen::synth {

// How a child process ended.
struct Ending {
  bool exited = true;  // else killed by a signal
  int value = 0;       // the exit status or the signal
  // "exited with status 3", "was killed by signal SIGSEGV (Segmentation fault)"
  std::string text() const;
};

// The child leads a process group of its own, so that what it starts ends with it (its group is
// killed when it ends, and by an ending signal of the tool), and it dies with the tool, even
// one killed by SIGKILL. It starts with the ending signals as at the tool's start, /dev/null as
// its standard input, `output` as its standard output and error, `channel` as descriptor 3
// (closed on exec) and no other descriptor; then it runs `body`, and exits with status 0 when
// `body` returns (through exit(): the libraries it loaded end as they expect).
class Child {
 public:
  static constexpr int kChannel = 3;

  // Throws std::runtime_error when no process can be started.
  Child(int channel, int output, const std::function<void()>& body);
  ~Child();  // kills its group and reaps it, unless reaped
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  int endFd() const { return pidFd_.get(); }  // readable once the child has ended
  void killGroup() const;
  // Once the child has ended (or to end it): kills what is left of its group, and reaps it.
  Ending reap();

 private:
  pid_t pid_ = -1;
  Descriptor pidFd_;
  int groupSlot_ = -1;
  std::optional<Ending> ending_;
};

}  // namespace morvalen::synth

#endif
