// SPDX-License-Identifier: Apache-2.0
#include "workers/pool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "input/input.hpp"
#include "run/signals.hpp"
#include "system/memory.hpp"
#include "text/text.hpp"
#include "workers/capture.hpp"
#include "workers/child.hpp"
#include "workers/instance_queue.hpp"
#include "workers/protocol.hpp"
#include "workers/worker.hpp"

namespace morvalen::synth {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the instances under way get to finish in once the run is asked to stop.
constexpr auto kStopGrace = std::chrono::seconds(1);
// What an idle worker gets to end in, as a process ends normally, once the run is done.
constexpr auto kExitGrace = std::chrono::seconds(5);
// How often the observer hears that time went by.
constexpr auto kTick = milliseconds(500);
// How often the workers' memory is looked at, for the peak of one the kernel kills.
constexpr auto kSample = milliseconds(100);
// A worker whose capture holds more than this is asked for more only once idle, when the
// capture is emptied.
constexpr uint64_t kCaptureKept = 1 << 20;

// Memory the system cannot give is "out of memory", as for the tool's own allocations.
[[noreturn]] void fail(const std::string& what) {
  if (errno == ENOMEM) throw std::bad_alloc();
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string absoluteFolder(const std::string& folder) {
  std::error_code error;
  std::string absolute = std::filesystem::absolute(folder.empty() ? "." : folder, error).string();
  if (error)
    throw std::runtime_error("cannot tell the folder " + printable(folder) + ": " +
                             error.message());
  return absolute;
}

// One worker process, as the tool knows it.
struct Worker {
  Descriptor channel;  // the tool's end of the socket
  CaptureFile capture;
  std::unique_ptr<Child> child;
  std::string outgoing;       // requests, as far as they were not sent yet
  std::string received;       // replies, as far as they came
  std::deque<size_t> queue;   // the instances asked for, in order: the first is under way
  Clock::time_point started;  // when the first began, as far as the tool can tell
  uint64_t captureFrom = 0;   // where the first one's output begins in the capture
  bool begun = false;         // it said it began the first of the queue
  size_t finished = 0;        // the instances it gave the result of
  bool killed = false;        // it was killed: timed out, garbled, or the run stopped
  bool timedOut = false;
  bool garbled = false;                   // it sent what is not a reply
  std::optional<size_t> garbledInstance;  // the instance under way when it did
  unsigned number = 0;                    // from 1: its slot among the workers
  std::optional<uint64_t> peakSeen;       // the largest resident memory seen of the one under way
  std::optional<uint64_t> memoryKillsAtStart;  // the cgroup's count when it began
  std::optional<Reply> lastWords;              // the exception it ended on
  std::optional<Ending> told;                  // how it ended, as its keeper said
};

class Loop {
 public:
  Loop(const Plan& plan, const std::function<bool(InstanceResult&&)>& deliver,
       const PoolOptions& options)
      : plan_(plan),
        deliver_(deliver),
        options_(options),
        program_(options.workerProgram.empty() ? defaultWorkerProgram() : options.workerProgram),
        directory_(absoluteFolder(options.directory)),
        logs_(directory_),
        workers_(
            workersPossible(std::min<size_t>(options.jobs, plan.instances.size()), options.note)),
        work_(plan.instances.size(), options.order, options.admission) {}

  void run() {
    const SignalsToEventLoop signals;
    if (SynthesisPhase::interrupted()) stop();  // asked before the loop listened
    for (;;) {
      startWork();
      if (busy() == 0 && (stopping_ || !work_.workLeft())) break;
      waitForEvents(signals);
    }
    shutDown(signals);
  }

 private:
  size_t busy() const {
    return static_cast<size_t>(
        std::count_if(workers_.begin(), workers_.end(),
                      [](const auto& worker) { return worker && !worker->queue.empty(); }));
  }

  void stop() {
    if (stopping_) return;
    stopping_ = true;
    stopAt_ = Clock::now() + kStopGrace;
    stopped_.raise();  // no worker starts an instance any more
  }

  void startWork() {
    for (size_t slot = 0; slot < workers_.size(); ++slot) {
      if (stopping_ || !work_.workLeft() || !work_.admitted()) return;
      std::unique_ptr<Worker>& worker = workers_[slot];
      if (!worker && !(worker = startWorker())) return;  // fewer workers from now on
      worker->number = static_cast<unsigned>(slot + 1);
      ask(*worker);
    }
  }

  // A worker for the slot; none when the system cannot start another while others run (too
  // few descriptors or processes): the run carries on with those, and says so.
  std::unique_ptr<Worker> startWorker() {
    try {
      int ends[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        fail("cannot make a socket for a worker");
      const Descriptor theirs(ends[1]);
      auto worker = std::make_unique<Worker>();
      worker->channel.reset(ends[0]);
      if (::fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) fail("cannot make a socket for a worker");
      worker->child = std::make_unique<Child>(
          program_, std::vector<std::string>{"serve", std::to_string(::getpid())},
          ChildDescriptors{
              .channel = theirs.get(), .output = worker->capture.fd(), .flag = stopped_.fd()});
      worker->outgoing =
          encodeSetup(WorkerSetup{.directory = directory_, .task = options_.taskSettings});
      return worker;
    } catch (const std::runtime_error& error) {
      const size_t running = static_cast<size_t>(std::count_if(
          workers_.begin(), workers_.end(), [](const auto& worker) { return worker != nullptr; }));
      if (running == 0) throw;
      if (options_.note)
        options_.note("only " + std::to_string(running) + " of " + std::to_string(workers_.size()) +
                      " workers could be started (" + error.what() + "); the run carries on with " +
                      (running == 1 ? "it" : "them"));
      std::erase_if(workers_, [](const auto& worker) { return worker == nullptr; });
      return nullptr;
    }
  }

  // Asks the worker for as many instances as it may have ahead of it.
  void ask(Worker& worker) {
    if (worker.killed) return;  // it ends: what it was asked for goes to another
    const bool idle = worker.queue.empty();
    if (idle && worker.captureFrom > 0) {
      worker.capture.clear();
      worker.captureFrom = 0;
    }
    if (!idle && worker.captureFrom >= kCaptureKept) return;
    std::vector<size_t> requests;
    while (worker.queue.size() + requests.size() < work_.depth() && work_.workLeft() &&
           work_.admitted())
      requests.push_back(work_.take());
    if (requests.empty()) return;
    worker.queue.insert(worker.queue.end(), requests.begin(), requests.end());
    for (const size_t instance : requests) worker.outgoing += encodeInstance(plan_, instance);
    send(worker);
    if (idle) begin(worker);
  }

  // Sends what the socket takes now; the rest once it is writable. A worker that ended
  // meanwhile is told by its pidfd.
  static void send(Worker& worker) {
    while (!worker.outgoing.empty()) {
      const ssize_t sent = ::send(worker.channel.get(), worker.outgoing.data(),
                                  worker.outgoing.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (sent < 0) {
        worker.outgoing.clear();
        return;
      }
      worker.outgoing.erase(0, static_cast<size_t>(sent));
    }
  }

  void begin(Worker& worker) {
    worker.started = Clock::now();
    worker.peakSeen.reset();
    worker.memoryKillsAtStart = memoryKills_.count();
    worker.begun = false;
    if (options_.observer != nullptr) options_.observer->started(worker.queue.front());
  }

  void waitForEvents(const SignalsToEventLoop& signals) {
    std::vector<pollfd> events{{signals.fd(), POLLIN, 0}};
    for (const auto& worker : workers_)
      if (worker) {
        const short wanted = worker->outgoing.empty() ? POLLIN : POLLIN | POLLOUT;
        events.push_back({worker->channel.get(), wanted, 0});
        events.push_back({worker->child->endFd(), POLLIN, 0});
      }
    if (::poll(events.data(), events.size(), pollTimeout()) < 0 && errno != EINTR)
      fail("cannot wait for the workers");
    if (events[0].revents != 0) {
      // A second signal (a SIGTERM after a SIGINT, say) cuts the grace short.
      const bool again = signals.drain() > 1 || stopping_;
      stop();
      if (again) stopAt_ = Clock::now();
    }
    size_t at = 1;
    for (std::unique_ptr<Worker>& worker : workers_) {
      if (!worker) continue;
      const short channel = events[at++].revents;
      const bool ended = events[at++].revents != 0 || worker->child->endedUnseen();
      if ((channel & POLLOUT) != 0) send(*worker);
      if ((channel & ~POLLOUT) != 0) readReplies(*worker);
      if (ended) end(worker);
    }
    enforceDeadlines();
    tick();
  }

  int pollTimeout() const {
    std::optional<Clock::time_point> soonest;
    const auto consider = [&](Clock::time_point at) {
      if (!soonest || at < *soonest) soonest = at;
    };
    for (const auto& worker : workers_)
      if (worker && !worker->queue.empty() && !worker->killed) {
        if (options_.timeout) consider(worker->started + *options_.timeout);
        if (stopping_) consider(stopAt_);
      }
    if (options_.observer != nullptr) consider(lastTick_ + kTick);
    if (busy() > 0) consider(lastSample_ + kSample);
    if (!soonest) return -1;
    const auto wait = std::chrono::ceil<milliseconds>(*soonest - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(wait)>(wait, 0, INT_MAX));
  }

  void enforceDeadlines() {
    const auto now = Clock::now();
    const bool sample = now - lastSample_ >= kSample;
    if (sample) lastSample_ = now;
    for (const auto& worker : workers_) {
      if (!worker || worker->queue.empty() || worker->killed) continue;
      if (sample) notePeak(*worker);
      const bool late = options_.timeout && now - worker->started >= *options_.timeout;
      if (late || (stopping_ && now >= stopAt_)) {
        worker->timedOut = late;  // only once the tool killed it: not when it ended otherwise
        kill(*worker);
      }
    }
  }

  // What the worker holds at most so far, for the line of an instance the kernel kills.
  static void notePeak(Worker& worker) {
    // The keeper's children: the server holds what the flow takes.
    const std::optional<uint64_t> peak = peakMemoryWithChildren(worker.child->pid());
    if (peak && (!worker.peakSeen || *peak > *worker.peakSeen)) worker.peakSeen = peak;
  }

  // Killed by SIGKILL, not by the tool, while the kernel killed a process of this cgroup for
  // memory.
  bool killedForMemory(const Worker& worker, const Ending& ending) const {
    if (ending.exited || ending.value != SIGKILL || worker.killed) return false;
    const std::optional<uint64_t> kills = memoryKills_.count();
    return kills && worker.memoryKillsAtStart && *kills > *worker.memoryKillsAtStart;
  }

  static void kill(Worker& worker) {
    worker.child->kill();
    worker.killed = true;
  }

  // The replies that came. Bytes that are not a reply, or a reply out of turn, get the worker
  // killed and its instance under way failed; the replies that follow them are still read (each
  // is framed and checked), so that the instances it finished meanwhile keep their results and
  // logs.
  void readReplies(Worker& worker) {
    readAvailable(worker.channel.get(), worker.received);
    for (;;) {
      std::optional<Reply> reply;
      try {
        reply = takeReply(worker.received);
        if (reply && !take(worker, *reply)) continue;
      } catch (const std::runtime_error&) {
        if (!reply) skipToNextReply(worker.received);
        if (!worker.garbled) {
          worker.garbled = true;
          if (!worker.queue.empty()) worker.garbledInstance = worker.queue.front();
          kill(worker);
        }
        continue;
      }
      if (!reply) return;
    }
  }

  // Takes one reply; false when it was not a result. Throws std::runtime_error for one out of
  // turn.
  bool take(Worker& worker, Reply& reply) {
    if (reply.kind == ReplyKind::Exception || reply.kind == ReplyKind::OutOfMemory) {
      worker.lastWords = std::move(reply);
      return false;
    }
    if (reply.kind == ReplyKind::Ended) {
      worker.told = Ending{.known = true, .exited = reply.exited, .value = reply.value};
      return false;
    }
    // A reply for another instance than the one under way is not the worker's.
    if (worker.queue.empty() || reply.result.instance != worker.queue.front() ||
        (reply.kind == ReplyKind::Begun) == worker.begun)
      throw std::runtime_error("a reply out of turn");
    if (reply.kind == ReplyKind::Begun) {
      worker.begun = true;
      return false;
    }
    if (reply.captureEnd < worker.captureFrom) throw std::runtime_error("a reply out of turn");
    const size_t instance = worker.queue.front();
    const uint64_t from = std::exchange(worker.captureFrom, reply.captureEnd);
    worker.queue.pop_front();
    ++worker.finished;
    if (!worker.queue.empty()) begin(worker);
    work_.learn(reply.result.elapsed);
    if (worker.garbledInstance == instance) reply.result = garbledResult(worker);
    finish(worker, instance, std::move(reply.result), from, reply.captureEnd);
    return true;
  }

  InstanceResult garbledResult(const Worker& worker) const {
    InstanceResult result;
    result.outcome = Outcome::Failed;
    result.cause = Cause::WorkerEnded;
    result.reason = "the worker sent what is not a reply, and was killed";
    result.elapsed = Clock::now() - worker.started;
    return result;
  }

  // The worker ended: what it said before, how it ended, and the failure of the instance it was
  // synthesising, if any; those it had not begun go to another.
  void end(std::unique_ptr<Worker>& slot) {
    Worker& worker = *slot;
    readReplies(worker);
    Ending ending = worker.child->reap();
    if (!ending.known && worker.told) ending = *worker.told;
    if (worker.lastWords && worker.lastWords->kind == ReplyKind::OutOfMemory)
      throw std::bad_alloc();
    // Ended between two instances, after one: the next was not begun, and is not its fault; nor
    // is the one under way when it was killed for what another instance sent.
    const bool betweenTwo =
        !worker.begun && worker.finished > 0 && !worker.killed && !worker.lastWords;
    const bool killedForAnother = worker.garbled && worker.garbledInstance != std::nullopt &&
                                  !worker.queue.empty() &&
                                  worker.queue.front() != *worker.garbledInstance;
    if (!worker.queue.empty() && (betweenTwo || killedForAnother)) work_.giveBack(worker.queue);
    if (!worker.queue.empty() && !stopping_) {
      InstanceResult result;
      result.outcome = Outcome::Failed;
      result.cause = worker.timedOut ? Cause::TimedOut : Cause::WorkerEnded;
      if (worker.timedOut)
        result.reason = timedOutReason(*options_.timeout);
      else if (worker.lastWords)
        result.reason =
            "the worker ended on an uncaught exception: " + printable(worker.lastWords->text);
      else if (worker.garbled)
        result.reason = "the worker sent what is not a reply, and was killed";
      else if (killedForMemory(worker, ending))
        result.reason = outOfMemoryReason(worker.peakSeen);
      else
        result.reason = "the worker " + ending.text();
      result.elapsed = Clock::now() - worker.started;
      const size_t instance = worker.queue.front();
      worker.queue.pop_front();
      work_.giveBack(worker.queue);
      result.peakMemory = worker.peakSeen;
      finish(worker, instance, std::move(result), worker.captureFrom, worker.capture.size());
    }
    slot.reset();
  }

  void finish(Worker& worker, size_t instance, InstanceResult&& result, uint64_t from,
              uint64_t to) {
    const PlannedInstance& planned = plan_.instances[instance];
    result.instance = instance;
    result.worker = worker.number;
    result.label = instanceLabel(plan_.fileOf(planned), plan_.textOf(planned));
    work_.finished(instance, result.peakMemory);
    result.output = logs_.keep(worker.capture, from, to, logNameOf(plan_, instance));
    if (options_.observer != nullptr) options_.observer->finished(result);
    if (!deliver_(std::move(result))) stop();
  }

  void tick() {
    if (options_.observer == nullptr || Clock::now() - lastTick_ < kTick) return;
    lastTick_ = Clock::now();
    options_.observer->tick();
  }

  // Every worker is idle: each ends as a process ends normally once its socket closes, unless
  // the run was stopped; then each is reaped, and what is left of its group killed.
  void shutDown(const SignalsToEventLoop& signals) {
    for (const auto& worker : workers_)
      if (worker) worker->channel.reset();
    const auto until = Clock::now() + kExitGrace;
    for (const auto& worker : workers_) {
      if (!worker) continue;
      pollfd events[2] = {{worker->child->endFd(), POLLIN, 0}, {signals.fd(), POLLIN, 0}};
      while (!stopping_ && events[0].revents == 0) {
        const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
        if (left <= 0 || (::poll(events, 2, static_cast<int>(left)) < 0 && errno != EINTR)) break;
        if (events[1].revents != 0) stop();
      }
    }
    workers_.clear();
  }

  const Plan& plan_;
  const std::function<bool(InstanceResult&&)>& deliver_;
  const PoolOptions& options_;
  const std::string program_;
  const std::string directory_;
  SharedFlag stopped_;
  LogFolder logs_;
  const OutOfMemoryKills memoryKills_;  // the cgroup's file found once per run
  std::vector<std::unique_ptr<Worker>> workers_;
  InstanceQueue work_;
  bool stopping_ = false;
  Clock::time_point stopAt_;  // when the instances under way are killed, once stopping
  Clock::time_point lastTick_ = Clock::now();
  Clock::time_point lastSample_ = Clock::now();  // of the workers' memory
};

}  // namespace

std::string secondsText(milliseconds duration) {
  char seconds[32];
  const auto written = std::to_chars(seconds, seconds + sizeof seconds,
                                     static_cast<double>(duration.count()) / 1000.0);
  return std::string(seconds, written.ptr) + " s";
}

std::string outOfMemoryReason(std::optional<uint64_t> peak) {
  std::string reason = "out of memory (its worker was killed by the kernel";
  if (peak) (reason += " at a peak of ") += memoryText(*peak);
  return reason += ')';
}

std::string timedOutReason(milliseconds timeout) {
  return "timed out after " + secondsText(timeout);
}

void WorkerPoolExecutor::execute(const Plan& plan, const InstanceTask&,
                                 const std::function<bool(InstanceResult&&)>& deliver) {
  Loop(plan, deliver, options_).run();
}

}  // namespace morvalen::synth
