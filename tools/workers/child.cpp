// SPDX-License-Identifier: Apache-2.0
#include "workers/child.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <stdexcept>

#include "run/signals.hpp"

// Starts a program in its own process group, watches it through a pidfd, and ends it along with
// the processes below it. The constructor spawns the child, registers its group and opens the
// pidfd; reap() kills what is left, waits and stores the ending. Once that ending is stored,
// kill() and reap() send no more signals, since the pid may by then belong to another process.
// Descendants are found by reading /proc afresh in each round of killing.
extern char** environ;

namespace morvalen::synth {
namespace {

[[noreturn]] void cannotStart(int error) {
  if (error == ENOMEM) throw std::bad_alloc();  // as the tool's own allocations
  throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(error));
}

// The spawn's attributes and file actions, released whatever happens.
struct SpawnSetup {
  SpawnSetup() {
    if (::posix_spawnattr_init(&attributes) != 0 || ::posix_spawn_file_actions_init(&actions) != 0)
      throw std::bad_alloc();
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  // A copy would destroy the same attributes and actions a second time.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
};

// A copy of `fd` above the numbers the child's descriptors go to, so that no dup2 of the spawn
// overwrites one still to be copied.
Descriptor above(int fd) {
  // Without this, a channel that is itself descriptor 1 would be replaced by the output before its
  // turn to be copied to 3. The copy closes on exec, while the numbers dup2 makes from it stay
  // open.
  Descriptor copy(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
  if (!copy) cannotStart(errno);
  return copy;
}

// /proc/PID/stat's state and parent: "PID (COMM) S PPID ...", COMM any bytes up to the last ')'.
bool readStat(const char* pid, char& state, pid_t& parent) {
  const std::string path = std::string("/proc/") + pid + "/stat";
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  // Only the first few fields are wanted, so a longer line may be cut.
  char text[512];
  const ssize_t got = ::read(fd.get(), text, sizeof text - 1);
  if (got <= 0) return false;
  const std::string_view stat(text, static_cast<size_t>(got));
  // In "42 (a) b) S 7" the last ')' is at 8, so the state is at 10 and the parent starts at 12.
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 4 >= stat.size()) return false;
  state = stat[close + 2];
  const char* first = stat.data() + close + 4;
  return std::from_chars(first, stat.data() + stat.size(), parent).ec == std::errc();
}

}  // namespace

std::string Ending::text() const {
  // Asked first, because the other two fields mean nothing when the ending is unknown.
  if (!known) return "ended (how, the tool cannot tell: SIGCHLD is ignored)";
  if (exited) return "exited with status " + std::to_string(value);
  // Null for a number without an abbreviation; the text then gives the bare number.
  const char* abbreviation = ::sigabbrev_np(value);
  const char* description = ::strsignal(value);
  std::string text = "was killed by signal ";
  text += abbreviation != nullptr ? "SIG" + std::string(abbreviation) : std::to_string(value);
  if (description != nullptr) ((text += " (") += description) += ')';
  return text;
}

Child::Child(const std::string& program, const std::vector<std::string>& arguments,
             const ChildDescriptors& descriptors) {
  const Descriptor channel = above(descriptors.channel);
  const Descriptor output = above(descriptors.output);
  const Descriptor flag = descriptors.flag >= 0 ? above(descriptors.flag) : Descriptor();
  SpawnSetup spawn;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGXFSZ);
  // These calls return an error number instead of setting errno. Or-ed together the numbers only
  // tell that something failed, not what.
  int failed = ::posix_spawnattr_setflags(
      &spawn.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 stands for the child's own pid, which is what lets kill() address the whole group as
  // -pid_.
  failed |= ::posix_spawnattr_setpgroup(&spawn.attributes, 0);
  failed |= ::posix_spawnattr_setsigmask(&spawn.attributes, &none);
  failed |= ::posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
  // The actions run in the child in the order added, so the closing of higher numbers must come
  // last: earlier, it would close the copies at 10 and above before dup2 had used them.
  failed |= ::posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  failed |= ::posix_spawn_file_actions_adddup2(&spawn.actions, output.get(), 1);
  failed |= ::posix_spawn_file_actions_adddup2(&spawn.actions, output.get(), 2);
  failed |= ::posix_spawn_file_actions_adddup2(&spawn.actions, channel.get(), kChannelAtStart);
  if (flag) failed |= ::posix_spawn_file_actions_adddup2(&spawn.actions, flag.get(), kFlagAtStart);
  // Whatever the caller left open without close-on-exec (an interpreter's, a library's).
  failed |= ::posix_spawn_file_actions_addclosefrom_np(&spawn.actions, kFlagAtStart + 1);
  if (failed != 0) throw std::bad_alloc();

  // The pointers borrow the callers' strings, which live until the spawn returns; the list must
  // end with a null.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int error = 0;
  {
    // No ending signal falls between the start and the registration of its group.
    const BlockedSignals blocked;
    error = ::posix_spawn(&pid_, program.c_str(), &spawn.actions, &spawn.attributes, argv.data(),
                          environ);
    if (error == 0) groupSlot_ = registerProcessGroup(pid_);
  }
  if (error != 0) {
    // These errors concern the program file, so the message names it; others go to cannotStart,
    // where lack of memory becomes std::bad_alloc.
    if (error == ENOENT || error == EACCES || error == ENOEXEC)
      throw std::runtime_error("cannot start the worker program " + program + ": " +
                               std::strerror(error));
    cannotStart(error);
  }
  // By the system call: glibc 2.36 declares pidfd_open without C linkage for C++. ESRCH: it has
  // ended and was reaped already, unseen (SIGCHLD ignored by whoever started the tool).
  pidFd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (!pidFd_ && errno != ESRCH) {
    // Kept for the message, as the system calls in reap() may change errno.
    const int watchError = errno;
    reap();
    throw std::runtime_error(std::string("cannot watch a process: ") + std::strerror(watchError));
  }
  // With an ending stored from the start, kill() and reap() return at once and never signal a pid
  // that is no longer the child's.
  if (!pidFd_) ending_ = Ending{.known = false};
  if (!pidFd_) forgetProcessGroup(groupSlot_);
}

Child::~Child() { reap(); }

void Child::kill() {
  if (ending_) return;
  // Before the child itself: once it is dead, its children get another parent and are no longer
  // found below pid_.
  killDescendants(pid_);
  ::syscall(SYS_pidfd_send_signal, pidFd_.get(), SIGKILL, nullptr, 0);
  // Unreaped, its pid cannot be taken by another process: the group killed is its own.
  ::kill(-pid_, SIGKILL);
}

Ending Child::reap() {
  // A repeated call, such as the destructor's after an explicit one, gets the same answer.
  if (ending_) return *ending_;
  // Comes before the wait, which would otherwise block for as long as the child runs. A child that
  // has already ended keeps its own status, as a signal no longer changes it.
  kill();
  forgetProcessGroup(groupSlot_);  // before its pid is free again
  siginfo_t info{};
  int result;
  while ((result = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidFd_.get()), &info,
                            WEXITED)) < 0 &&
         errno == EINTR) {
  }
  // With WEXITED alone only endings are reported, so a code other than CLD_EXITED means death by a
  // signal, and si_status is then its number.
  if (result < 0)
    ending_ = Ending{.known = false};  // reaped unseen: SIGCHLD is ignored
  else if (info.si_code == CLD_EXITED)
    ending_ = Ending{.exited = true, .value = info.si_status};
  else
    ending_ = Ending{.exited = false, .value = info.si_status};
  pidFd_.reset();
  return *ending_;
}

// Reads /proc once into a map from parent to children, then walks it from `root` with a stack.
// With 11 and 12 below 10, and 13 below 12, the result for 10 is 11, 12, 13; `root` itself is not
// in it. The result is empty when /proc cannot be opened.
std::vector<pid_t> liveDescendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;  // parent → child, live processes only
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      pid_t pid = 0, parent = 0;
      const char* name = entry->d_name;
      // Passes over entries that are not processes, such as "self".
      if (std::from_chars(name, name + std::strlen(name), pid).ec != std::errc()) continue;
      char state = '?';
      if (readStat(name, state, parent) && state != 'Z' && state != 'X')
        children.emplace(parent, pid);
    }
    ::closedir(proc);
  }
  std::vector<pid_t> found;
  std::vector<pid_t> next{root};
  while (!next.empty()) {
    const pid_t parent = next.back();
    next.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto child = first; child != last; ++child) {
      found.push_back(child->second);
      next.push_back(child->second);
    }
  }
  return found;
}

void killDescendants(pid_t root) {
  // A killed process may still be listed for a moment, so only a pid not yet in this set counts as
  // new; otherwise the rounds could repeat for the same ones. If 20 forks 21 before it dies, the
  // first round kills 20, the second 21, and a third without news ends the loop.
  std::set<pid_t> killed;
  for (bool more = true; more;) {
    more = false;
    for (const pid_t pid : liveDescendants(root))
      if (killed.insert(pid).second) {
        ::kill(pid, SIGKILL);
        more = true;
      }
  }
}

std::string defaultWorkerProgram() {
  // A variable set to nothing counts as unset.
  if (const char* given = std::getenv("MORVALEN_SYNTH_WORKER"); given != nullptr && *given != '\0')
    return given;
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("cannot locate the running executable: " + error.message());
  // Normalizing folds ".." in the text alone: from /opt/bin/tool, a relative path of "../lib/w"
  // would give /opt/lib/w.
  return (executable.parent_path() / MORVALEN_WORKER_RELATIVE_PATH).lexically_normal().string();
}

}  // namespace morvalen::synth
