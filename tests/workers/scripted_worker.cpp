// SPDX-License-Identifier: Apache-2.0
// A worker program of the test's own: instance "iN" does what the N-th line of the settings says
// (see test_pool.cpp).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "workers/worker.hpp"

namespace morvalen::synth {
namespace {

class ScriptedTask : public InstanceTask {
 public:
  explicit ScriptedTask(const std::string& settings) {
    std::istringstream lines(settings);
    for (std::string line; std::getline(lines, line);) script_.push_back(line);
  }
  bool succeeded(const InstanceResult& result) const override {
    return result.outcome == Outcome::Synthesised;
  }
  InstanceResult run(const Plan& plan, const PlannedInstance& planned) const override {
    const std::string name(plan.fileOf(planned).nameOf(plan.textOf(planned)));
    const size_t index = std::stoul(name.substr(1));
    const std::string& word = script_.at(index);
    if (word == "prints") std::printf("one\ntwo\nthree\nfour");  // no newline at the end
    if (word == "throws") throw std::logic_error("lost its way");
    if (word == "throws in a thread")
      std::thread([] { throw std::runtime_error("from a thread"); }).join();
    if (word == "runs out of memory") throw std::bad_alloc();
    InstanceResult result;
    result.outcome = Outcome::Synthesised;
    result.written = "piece " + std::to_string(index) + " of " + std::to_string(::getpid());
    if (word == "names its program and folder")
      result.written = std::filesystem::read_symlink("/proc/self/exe").filename().string() +
                       " in " + std::filesystem::current_path().string();
    if (word == "changes its folder") std::filesystem::current_path("/");
    return result;
  }

 private:
  std::vector<std::string> script_;
};

}  // namespace
}  // namespace morvalen::synth

int main(int argc, char** argv) {
  using namespace morvalen::synth;
  return workerMain(argc, argv,
                    WorkerProgram{.makeTask =
                                      [](const std::string& settings) {
                                        return std::make_shared<const ScriptedTask>(settings);
                                      },
                                  .flowLibrary = [] { return std::optional<std::string>(); }});
}
