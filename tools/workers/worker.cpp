// SPDX-License-Identifier: Apache-2.0
#include "workers/worker.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "system/descriptor.hpp"
#include "workers/protocol.hpp"

namespace morvalen::synth {
namespace {

// The exit status of a worker that ends on an exception, after saying so, or on a request it
// cannot take.
constexpr int kEndedOnException = 124;

int replyChannel = -1;
std::terminate_handler previousTerminate = nullptr;

void flushStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

void send(std::string_view reply) {
  if (!writeAll(replyChannel, reply)) ::_exit(kEndedOnException);  // the tool is gone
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

// The requests that came, taken one at a time.
class Requests {
 public:
  explicit Requests(int channel) : channel_(channel) {}
  // The next one; none once the tool closed the channel.
  std::optional<Request> next() {
    while (pending_.size() - taken_ < sizeof(Request)) {
      pending_.erase(0, taken_);
      taken_ = 0;
      char bytes[4096];
      const ssize_t got = ::read(channel_, bytes, sizeof bytes);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      pending_.append(bytes, static_cast<size_t>(got));
    }
    Request request;
    std::memcpy(&request, pending_.data() + taken_, sizeof request);
    taken_ += sizeof request;
    return request;
  }

 private:
  int channel_;
  std::string pending_;
  size_t taken_ = 0;
};

// Where the output ends now in the capture, standard output.
uint64_t captureEnd() {
  struct stat status {};
  return ::fstat(STDOUT_FILENO, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

}  // namespace

SharedFlag::SharedFlag() {
  void* page = ::mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED && errno == ENOMEM) throw std::bad_alloc();  // as the tool's own
  if (page == MAP_FAILED)
    throw std::runtime_error(std::string("cannot share memory with the workers: ") +
                             std::strerror(errno));
  flag_ = new (page) std::atomic<bool>(false);
}

SharedFlag::~SharedFlag() { ::munmap(flag_, sizeof(std::atomic<bool>)); }

void serveInstances(const Plan& plan, const InstanceTask& task, int channel,
                    const SharedFlag& stop) {
  replyChannel = channel;
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  previousTerminate = std::set_terminate(onTerminate);
  Requests requests(channel);
  for (std::optional<Request> request; (request = requests.next()) && !stop.raised();) {
    if (*request >= plan.instances.size()) ::_exit(kEndedOnException);
    try {
      InstanceResult result = task.run(plan, plan.instances[*request]);
      result.instance = *request;
      flushStreams();
      send(encodeResult(result, captureEnd()));
    } catch (...) {
      flushStreams();
      sendLastWords(std::current_exception());
      ::_exit(kEndedOnException);
    }
  }
}

}  // namespace morvalen::synth
