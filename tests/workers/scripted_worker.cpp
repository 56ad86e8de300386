// SPDX-License-Identifier: Apache-2.0
// A worker program of the test's own: instance "iN" does what the N-th line of the settings says
// (see test_pool.cpp).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "system/descriptor.hpp"
#include "workers/child.hpp"
#include "workers/protocol.hpp"
#include "workers/worker.hpp"

namespace morvalen::synth {
namespace {

// Runs as a worker process whose behaviour for each instance is picked by a line of text, so that
// a pool can be observed with workers that print, throw or send stray replies. Normally main hands
// control to workerMain, which gets a ScriptedTask built from the settings; the task keeps the
// lines and run looks up the one for its instance. When an environment variable asks for it, main
// runs answerOneThenEnd instead, which speaks the protocol on the channel itself and ends partway.
class ScriptedTask : public InstanceTask {
 public:
  explicit ScriptedTask(const std::string& settings) {
    std::istringstream lines(settings);
    // Empty lines are kept too, so a line's position, counted from 0, stays equal to the number in
    // the instance name.
    for (std::string line; std::getline(lines, line);) script_.push_back(line);
  }
  bool succeeded(const InstanceResult& result) const override {
    return result.outcome == Outcome::Synthesised;
  }
  InstanceResult run(const Plan& plan, const PlannedInstance& planned) const override {
    const std::string name(plan.fileOf(planned).nameOf(plan.textOf(planned)));
    // "i12" loses its letter and gives 12. A number past the end of the script makes at() throw.
    const size_t index = std::stoul(name.substr(1));
    const std::string& word = script_.at(index);
    if (word == "prints") std::printf("one\ntwo\nthree\nfour");  // no newline at the end
    if (word == "throws") throw std::logic_error("lost its way");
    // No handler around run can catch this one: an exception that leaves a thread's function calls
    // std::terminate, which ends the whole process.
    if (word == "throws in a thread")
      std::thread([] { throw std::runtime_error("from a thread"); }).join();
    if (word == "runs out of memory") throw std::bad_alloc();
    InstanceResult result;
    result.outcome = Outcome::Synthesised;
    // The process id shows which worker did the piece, and so whether two instances shared one.
    result.written = "piece " + std::to_string(index) + " of " + std::to_string(::getpid());
    if (word == "names its program and folder")
      result.written = std::filesystem::read_symlink("/proc/self/exe").filename().string() +
                       " in " + std::filesystem::current_path().string();
    // The current folder belongs to the process, so the change outlasts this instance and is there
    // for the next one in the same worker.
    if (word == "changes its folder") std::filesystem::current_path("/");
    if (word == "forges a reply for i0") {
      InstanceResult forged;
      forged.outcome = Outcome::Synthesised;
      forged.written = "forged";
      // The task is not told its channel's number, so it tries each descriptor above the standard
      // three. fstat fails on closed ones, and only sockets are written to.
      for (int fd = 3; fd < 1024; ++fd) {
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode))
          writeAll(fd, encodeResult(forged, 0));
      }
    }
    return result;
  }

 private:
  std::vector<std::string> script_;
};

// A worker of the protocol's own making, not workerMain's: it answers the first instance it is
// sent, then reads the next request and ends with status 3 before it begins it.
int answerOneThenEnd() {
  const int channel = Child::kChannelAtStart;
  // One read may bring part of a record or several at once; what is left over waits here for the
  // next call.
  std::string pending;
  const auto next = [&]() -> std::optional<std::string> {
    for (;;) {
      // Buffered records are taken before reading, otherwise the read could block while a complete
      // request is already at hand.
      if (std::optional<std::string> record = takeRecord(pending)) return record;
      char bytes[65536];
      const ssize_t got = ::read(channel, bytes, sizeof bytes);
      if (got <= 0) return std::nullopt;
      pending.append(bytes, static_cast<size_t>(got));
    }
  };
  if (!next()) return 0;  // the setup
  const std::optional<std::string> first = next();
  if (!first) return 0;
  const InstanceRequest request = decodeInstance(*first);
  InstanceResult result;
  result.instance = request.instance;
  result.outcome = Outcome::Synthesised;
  result.written = "piece " + std::to_string(request.instance);
  // The begun message goes out before the result, and none is sent for the request read last.
  writeAll(channel, encodeBegun(request.instance));
  writeAll(channel, encodeResult(result, 0));
  // Status 3 needs a further request; if the channel closes first, the worker ends with 0.
  return next() ? 3 : 0;
}

}  // namespace
}  // namespace morvalen::synth

int main(int argc, char** argv) {
  using namespace morvalen::synth;
  if (const char* mode = std::getenv("MORVALEN_SCRIPTED_WORKER_MODE");
      mode != nullptr && std::string_view(mode) == "answers one, then ends")
    return answerOneThenEnd();
  return workerMain(argc, argv,
                    WorkerProgram{.makeTask =
                                      [](const std::string& settings) {
                                        return std::make_shared<const ScriptedTask>(settings);
                                      },
                                  .flowLibrary = [] { return std::optional<std::string>(); }});
}
