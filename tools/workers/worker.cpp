// SPDX-License-Identifier: Apache-2.0
#include "workers/worker.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "system/descriptor.hpp"
#include "system/memory.hpp"
#include "workers/child.hpp"
#include "workers/plugin_probe.hpp"
#include "workers/protocol.hpp"
#include "workers/worker_output.hpp"

namespace morvalen::synth {
namespace {

// The exit status of a worker that ends on an exception, after saying so, or on a request it cannot
// take; and of one that could not be set up.
constexpr int kEndedOnException = 124;
constexpr int kNotSetUp = 125;

int replyChannel = -1;
std::terminate_handler previousTerminate = nullptr;

void flushStreams() { worker_output::flush(); }

void send(std::string_view reply) {
  if (!writeAll(replyChannel, reply)) ::_exit(kEndedOnException);  // the tool is gone
}

// Every process the call started, and theirs, killed and reaped: the worker is their subreaper, so
// that each one left is its child or below one.
void endWhatTheCallStarted() {
  for (;;) {
    int status = 0;
    const pid_t reaped = ::waitpid(-1, &status, WNOHANG | __WALL);
    if (reaped > 0 || (reaped < 0 && errno == EINTR)) continue;
    if (reaped < 0) return;  // no child left
    killDescendants(::getpid());
    while (::waitpid(-1, &status, __WALL) < 0 && errno == EINTR) {
    }
  }
}

[[noreturn]] void endWorker(int status) {
  endWhatTheCallStarted();
  ::_exit(status);
}

// The exception that is leaving, as the last reply; std::bad_alloc without allocating.
void sendLastWords(const std::exception_ptr& leaving) {
  try {
    try {
      std::rethrow_exception(leaving);
    } catch (const std::bad_alloc&) {
      send(outOfMemoryReply());
    } catch (const std::exception& error) {
      send(encodeException(error.what()));
    } catch (...) {
      send(encodeException("an exception of unknown type"));
    }
  } catch (const std::bad_alloc&) {
    send(outOfMemoryReply());
  }
}

// An exception left a thread or a noexcept function: the tool hears of it before the default
// handler says it on standard error (into the capture) and aborts.
[[noreturn]] void onTerminate() {
  if (const std::exception_ptr leaving = std::current_exception()) sendLastWords(leaving);
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

// The tool's records, taken one at a time.
class Requests {
 public:
  explicit Requests(int channel) : channel_(channel) {}
  // The next one; none once the tool closed the channel.
  std::optional<std::string> next() {
    for (;;) {
      if (std::optional<std::string> record = takeRecord(pending_)) return record;
      char bytes[65536];
      const ssize_t got = ::read(channel_, bytes, sizeof bytes);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      pending_.append(bytes, static_cast<size_t>(got));
    }
  }

 private:
  int channel_;
  std::string pending_;
};

// Where the output ends now in the capture, standard output.
uint64_t captureEnd() { return worker_output::end().value_or(0); }

// A descriptor moved out of the numbers a flow opens first or writes to by mistake: near the top of
// the descriptors a process may have, below 1024 (a table that large costs little).
int movedHigh(int fd) {
  rlimit limit{};
  rlim_t top = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < top) top = limit.rlim_cur;
  const int from = top > 16 ? static_cast<int>(top - 16) : 10;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, from);
  if (moved < 0) moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  if (moved < 0) ::_exit(kNotSetUp);
  ::close(fd);
  return moved;
}

// A worker is two processes: the one the tool started keeps watch, and the one it forks at
// once (a fresh process, single-threaded, before any library of the flow is loaded) serves the
// instances. The keeper is the subreaper of everything below it, so that it can end all of it
// with the tool, even one killed by SIGKILL: the system sends it a signal of its own when the
// tool ends; it kills the server first (no call goes on) and then what is left below it. When
// the server ends by itself, the keeper ends what the server left, and ends as it ended (its
// status, or killed by its signal), for the tool to tell. Answers in the server; never returns
// in the keeper.
void keepWatch(pid_t tool) {
  sigset_t watched;
  sigemptyset(&watched);
  const int toolEnded = SIGRTMIN + 3;
  sigaddset(&watched, toolEnded);
  sigaddset(&watched, SIGCHLD);
  sigset_t before;
  if (::pthread_sigmask(SIG_BLOCK, &watched, &before) != 0) ::_exit(kNotSetUp);
  // Asked first, checked next: a tool that ended before the request sends no signal.
  if (::prctl(PR_SET_PDEATHSIG, toolEnded) != 0 || ::getppid() != tool) ::_exit(kNotSetUp);
  const pid_t keeper = ::getpid();
  const pid_t server = ::fork();
  if (server < 0) ::_exit(kNotSetUp);
  if (server == 0) {
    // The server dies with its keeper, and is the subreaper of what its calls start.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != keeper) ::_exit(kNotSetUp);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  for (int fd = 0; fd < 3; ++fd) ::close(fd);  // what the flow prints is the server's
  for (;;) {
    siginfo_t info{};
    if (::sigwaitinfo(&watched, &info) < 0) continue;
    if (info.si_signo == toolEnded) {
      ::kill(server, SIGKILL);
      killDescendants(keeper);
      ::_exit(kNotSetUp);
    }
    int status = 0;
    const pid_t ended = ::waitpid(server, &status, WNOHANG);
    if (ended != server) continue;
    killDescendants(keeper);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    // Told on the channel too: a tool that cannot see statuses (SIGCHLD ignored) reads it there.
    [[maybe_unused]] const bool told = writeAll(
        Child::kChannelAtStart,
        encodeEnded(WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status)));
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    // Ended as the server ended, without a second core dump.
    const int signal = WTERMSIG(status);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
  }
}

void serve(const WorkerProgram& program, int channel, const SharedFlag& stop) {
  Requests requests(channel);
  std::optional<std::string> first = requests.next();
  if (!first) endWorker(0);
  WorkerSetup setup;
  std::shared_ptr<const InstanceTask> task;
  Descriptor folder;
  try {
    setup = decodeSetup(*first);
    folder.reset(::open(setup.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder || ::fchdir(folder.get()) != 0)
      throw std::runtime_error("cannot change to " + setup.directory + ": " + std::strerror(errno));
    folder.reset(movedHigh(folder.release()));
    task = program.makeTask(setup.task);
  } catch (...) {
    sendLastWords(std::current_exception());
    endWorker(kEndedOnException);
  }
  for (std::optional<std::string> record; (record = requests.next()) && !stop.raised();) {
    try {
      InstanceRequest request = decodeInstance(*record);
      send(encodeBegun(request.instance));
      if (::fchdir(folder.get()) != 0)
        throw std::runtime_error("cannot change to " + setup.directory + ": " +
                                 std::strerror(errno));
      // The call's own high-water mark, not the worker's since it started.
      const bool measured = resetPeakMemory();
      InstanceResult result = task->run(request.plan, request.plan.instances.front());
      if (measured) result.peakMemory = peakMemory();
      result.instance = request.instance;
      flushStreams();
      endWhatTheCallStarted();
      send(encodeResult(result, captureEnd()));
    } catch (...) {
      flushStreams();
      sendLastWords(std::current_exception());
      endWorker(kEndedOnException);
    }
  }
  endWhatTheCallStarted();
}

}  // namespace

SharedFlag::SharedFlag() {
  fd_ = ::memfd_create("morvalen-synth-stop", MFD_CLOEXEC);
  if (fd_ < 0 || ::ftruncate(fd_, sizeof(std::atomic<bool>)) != 0) {
    if (errno == ENOMEM) throw std::bad_alloc();  // as the tool's own
    throw std::runtime_error(std::string("cannot share memory with the workers: ") +
                             std::strerror(errno));
  }
  void* page =
      ::mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (page == MAP_FAILED && errno == ENOMEM) throw std::bad_alloc();
  if (page == MAP_FAILED)
    throw std::runtime_error(std::string("cannot share memory with the workers: ") +
                             std::strerror(errno));
  flag_ = new (page) std::atomic<bool>(false);
}

SharedFlag::SharedFlag(int fd) {
  void* page =
      ::mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (page != MAP_FAILED) flag_ = static_cast<std::atomic<bool>*>(page);
}

SharedFlag::~SharedFlag() {
  if (flag_ != nullptr) ::munmap(flag_, sizeof(std::atomic<bool>));
  if (fd_ >= 0) ::close(fd_);
}

int workerMain(int argc, char** argv, const WorkerProgram& program) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  pid_t parent = 0;
  if (argc > 2) std::from_chars(argv[2], argv[2] + std::strlen(argv[2]), parent);
  if ((mode != "serve" && mode != "probe") || parent <= 0 || (mode == "probe" && argc != 4)) {
    std::fprintf(stderr, "%s: a worker of morvalen-synth, started by it\n", argv[0]);
    return 2;
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  keepWatch(parent);
  replyChannel = movedHigh(Child::kChannelAtStart);
  if (mode == "probe") {
    send(framedReply(probeAnswer(argv[3], program.flowLibrary)));
    endWhatTheCallStarted();
    return 0;
  }
  const SharedFlag stop(::fcntl(Child::kFlagAtStart, F_GETFD) >= 0 ? Child::kFlagAtStart : -1);
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  previousTerminate = std::set_terminate(onTerminate);
  serve(program, replyChannel, stop);
  return 0;  // through exit(): the libraries loaded end as they expect
}

}  // namespace morvalen::synth
