// SPDX-License-Identifier: Apache-2.0
#include "workers/worker.hpp"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <new>

#include "workers/descriptor.hpp"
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
  if (!writeWhole(replyChannel, reply)) ::_exit(kEndedOnException);  // the tool is gone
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

}  // namespace

void serveInstances(const Plan& plan, const InstanceTask& task, int channel) {
  replyChannel = channel;
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  previousTerminate = std::set_terminate(onTerminate);
  for (Request request; readWhole(channel, &request, sizeof request);) {
    if (request >= plan.instances.size()) ::_exit(kEndedOnException);
    try {
      InstanceResult result = task.run(plan, plan.instances[request]);
      result.instance = request;
      flushStreams();
      send(encodeResult(result));
    } catch (...) {
      flushStreams();
      sendLastWords(std::current_exception());
      ::_exit(kEndedOnException);
    }
  }
}

}  // namespace morvalen::synth
