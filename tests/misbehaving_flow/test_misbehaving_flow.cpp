// SPDX-License-Identifier: Apache-2.0
// The misbehaving flow does what the words of its design names say: called directly (in a child
// process of its own when the misbehaviour ends the process), and through the built
// morvalen-synth loading the plug-in folder.
#include <morvalen/flow.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "instances.hpp"
#include "read_file.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using morvalen::test::slurp;
using morvalen::test::tabSeparatedLines;

using FlowFunction = int32_t (*)(rapidjson::Document*, int32_t);

void* flowLibrary() {
  static void* const library = ::dlopen(MORVALEN_MISBEHAVING_FLOW, RTLD_NOW | RTLD_LOCAL);
  return library;
}

FlowFunction flow() {
  return flowLibrary() == nullptr
             ? nullptr
             : reinterpret_cast<FlowFunction>(::dlsym(flowLibrary(), "morvalenFlow"));
}

rapidjson::Document designNamed(const std::string& name) {
  rapidjson::Document design;
  design.Parse(R"({"Design-Name":"","Design-Type":"FIR","Design-Spec":{"Taps":3},)"
               R"("OutputDir":"morvalen"})");
  design["Design-Name"].SetString(name.c_str(), static_cast<rapidjson::SizeType>(name.size()),
                                  design.GetAllocator());
  return design;
}

// The design name the plug-in makes of the instance name "top::<words>".
std::string nameFor(const std::string& words) { return "morvalen_top_" + words + "_graph"; }

// How a child process ended.
struct Ending {
  bool exited;  // else ended by a signal
  int value;    // the exit status, or the signal
  bool operator==(const Ending&) const = default;
};
Ending exited(int status) { return {true, status}; }
Ending killedBy(int signal) { return {false, signal}; }
void PrintTo(const Ending& ending, std::ostream* out) {
  *out << (ending.exited ? "exited with " : "killed by signal ") << ending.value;
}
Ending endingOf(int status) {
  return WIFEXITED(status) ? exited(WEXITSTATUS(status)) : killedBy(WTERMSIG(status));
}

// What a child that calls the flow exits with when the flow returns (plus its answer) or throws.
constexpr int kReturned = 100;
constexpr int kThrewTheKnownText = 90;
constexpr int kThrewSomethingElse = 91;
constexpr int kNoStreams = 92;

// Each test runs in a scratch folder of its own, with the call log there.
class MisbehavingFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    scratch_ = folder_.emplace("morvalen-misbehaving").path();
    fs::current_path(scratch_);
    ::setenv("MORVALEN_TEST_FLOW_LOG", (scratch_ / "calls.log").c_str(), 1);
    ASSERT_NE(flow(), nullptr) << ::dlerror();
  }
  void TearDown() override {
    ::unsetenv("MORVALEN_TEST_FLOW_LOG");
    fs::current_path(previous_);
    folder_.reset();
  }

  // The call log's lines, each cut at its tabs.
  std::vector<std::vector<std::string>> calls() const {
    return tabSeparatedLines(scratch_ / "calls.log");
  }

  // The files the flow wrote into its output folder.
  std::vector<std::string> written() const {
    std::vector<std::string> names;
    if (fs::exists(scratch_ / "morvalen"))
      for (const auto& entry : fs::directory_iterator(scratch_ / "morvalen"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Calls the flow on a design named `name` in a child process, with its standard streams in
  // the files "out" and "err" and its CPU time limited. With `stopWith`, the child is sent that
  // signal once it has logged its call and sleeps: for a flow that does not return.
  Ending callInChild(const std::string& name, rlim_t cpuSeconds, int stopWith) {
    const pid_t child = child_ = ::fork();
    if (child == 0) {
      const auto onto = [](const char* path, int fd) {
        const int opened = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (opened < 0 || ::dup2(opened, fd) < 0) ::_exit(kNoStreams);
        ::close(opened);
      };
      onto("out", STDOUT_FILENO);
      onto("err", STDERR_FILENO);
      const rlimit cpu{cpuSeconds, cpuSeconds + 1};
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CPU, &cpu);
      ::setrlimit(RLIMIT_CORE, &noCore);
      rapidjson::Document design = designNamed(name);
      try {
        ::_exit(kReturned + flow()(&design, MORVALEN_FLOW_MODE_SIGNAL));
      } catch (const std::runtime_error& error) {
        ::_exit(std::string(error.what()) == "the misbehaving flow throws" ? kThrewTheKnownText
                                                                           : kThrewSomethingElse);
      } catch (...) {
        ::_exit(kThrewSomethingElse);
      }
    }
    int status = 0;
    while (stopWith != 0) {
      if (::waitpid(child, &status, WNOHANG) == child) return endingOf(status);
      if (!calls().empty() && stateOf(child) == 'S') {
        ::kill(child, stopWith);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // observed again, not timed
    }
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return endingOf(status);
  }

  // The scheduler's state of a process: 'R' running, 'S' sleeping, ...
  static char stateOf(pid_t process) {
    const std::string stat = slurp("/proc/" + std::to_string(process) + "/stat");
    const size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
  }

  fs::path previous_;
  std::optional<morvalen::test::ScratchFolder> folder_;
  fs::path scratch_;
  pid_t child_ = -1;  // the last child of callInChild
};

struct ProcessCase {
  std::string words;
  Ending ending;
  std::vector<std::string> files = {};  // what the flow wrote into its output folder
  int stopWith = 0;                     // the signal the test ends the call with
  rlim_t cpuSeconds = 30;
};

class MisbehavingFlowInAChild : public MisbehavingFlow,
                                public ::testing::WithParamInterface<ProcessCase> {};

// The child ends as the words say, after logging its call; only "prints" prints.
TEST_P(MisbehavingFlowInAChild, EndsAsItsNameSays) {
  const std::string name = nameFor(GetParam().words);
  EXPECT_EQ(callInChild(name, GetParam().cpuSeconds, GetParam().stopWith), GetParam().ending);
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{{name, std::to_string(child_)}}));
  EXPECT_EQ(written(), GetParam().files);
  std::string out, err;
  if (GetParam().words == "prints")
    for (int line = 1; line <= 3; ++line) {
      out += name + ": line " + std::to_string(line) + " of 3 on stdout\n";
      err += name + ": line " + std::to_string(line) + " of 3 on stderr\n";
    }
  EXPECT_EQ(slurp("out"), out);
  EXPECT_EQ(slurp("err"), err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MisbehavingFlowInAChild,
    ::testing::Values(
        ProcessCase{"dds0", exited(kReturned + MORVALEN_FLOW_OK), {nameFor("dds0") + ".json"}},
        ProcessCase{"prints", exited(kReturned + MORVALEN_FLOW_OK), {nameFor("prints") + ".json"}},
        ProcessCase{"refuses", exited(kReturned + MORVALEN_FLOW_IO_ERROR)},
        ProcessCase{"throws", exited(kThrewTheKnownText)}, ProcessCase{"exit0", exited(0)},
        ProcessCase{"exit3", exited(3)}, ProcessCase{"aborts", killedBy(SIGABRT)},
        ProcessCase{"crashes", killedBy(SIGSEGV)},
        // Asleep in the flow until a signal comes; if it spun instead, the CPU limit would end it.
        ProcessCase{"hangs", killedBy(SIGTERM), {}, SIGTERM, 1},
        ProcessCase{"spins", killedBy(SIGXCPU), {}, 0, 1}));

// The log line of every call in this process: its design name and this process's pid.
TEST_F(MisbehavingFlow, LogsEveryCallWithItsPid) {
  const std::string pid = std::to_string(::getpid());
  rapidjson::Document first = designNamed(nameFor("a"));
  rapidjson::Document second = designNamed(nameFor("b\tc"));
  EXPECT_EQ(flow()(&first, MORVALEN_FLOW_MODE_SIGNAL), MORVALEN_FLOW_OK);
  EXPECT_EQ(flow()(&second, MORVALEN_FLOW_MODE_MATRIX), MORVALEN_FLOW_OK);
  EXPECT_EQ(flow()(nullptr, MORVALEN_FLOW_MODE_SIGNAL), MORVALEN_FLOW_BAD_ENVELOPE);
  using Fields = std::vector<std::string>;
  EXPECT_EQ(calls(), (std::vector<Fields>{{nameFor("a"), pid}, {nameFor("b?c"), pid}, {"", pid}}));
}

// Processes that call the flow at once each log whole lines of their own.
TEST_F(MisbehavingFlow, LogsCallsOfSeveralProcessesAtOnce) {
  constexpr int processes = 4;
  constexpr int callsEach = 50;
  std::map<std::string, std::string> nameOfPid;
  std::deque<morvalen::test::ChildBody> children;
  for (int process = 0; process < processes; ++process) {
    std::string word = "p";  // += rather than +: a false -Wrestrict at -O3
    const std::string name = nameFor(word += std::to_string(process));
    const morvalen::test::ChildBody& child = children.emplace_back([this, name]() -> std::string {
      for (int call = 0; call < callsEach; ++call) {
        rapidjson::Document design = designNamed(name);
        if (flow()(&design, MORVALEN_FLOW_MODE_SIGNAL) != MORVALEN_FLOW_OK)
          return "call " + std::to_string(call) + " failed";
      }
      return "";
    });
    nameOfPid[std::to_string(child.pid())] = name;
  }
  for (morvalen::test::ChildBody& child : children) EXPECT_EQ(child.answer(), "");
  std::map<std::string, int> linesOfPid;
  for (const auto& call : calls()) {
    ASSERT_EQ(call.size(), 2u);
    EXPECT_EQ(nameOfPid[call[1]], call[0]);
    ++linesOfPid[call[1]];
  }
  EXPECT_EQ(linesOfPid.size(), size_t{processes});
  for (const auto& [pid, lines] : linesOfPid) EXPECT_EQ(lines, callsEach) << pid;
}

struct ReturningCase {
  std::string words;
  int32_t answer;
  std::vector<std::string> files;  // below the output folder, after "<Design-Name>"
  std::chrono::milliseconds atLeast = {};
};

class MisbehavingFlowReturning : public MisbehavingFlow,
                                 public ::testing::WithParamInterface<ReturningCase> {};

// The words that let the call return act from left to right; the design file comes last.
TEST_P(MisbehavingFlowReturning, AnswersAndWritesAsItsNameSays) {
  const std::string name = nameFor(GetParam().words);
  rapidjson::Document design = designNamed(name);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(flow()(&design, MORVALEN_FLOW_MODE_SIGNAL), GetParam().answer);
  EXPECT_GE(std::chrono::steady_clock::now() - start, GetParam().atLeast);
  std::vector<std::string> files;
  for (const std::string& suffix : GetParam().files) files.push_back(name + suffix);
  EXPECT_EQ(written(), files);
  if (GetParam().answer == MORVALEN_FLOW_OK) {
    const std::string text = slurp(fs::path("morvalen") / (name + ".json"));
    EXPECT_TRUE(text.ends_with("}\n")) << text;
    rapidjson::Document back;
    back.Parse(text.c_str());
    EXPECT_TRUE(back == design) << text;
  }
  EXPECT_EQ(calls().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MisbehavingFlowReturning,
    ::testing::Values(
        ReturningCase{"rx_fir0", MORVALEN_FLOW_OK, {".json"}},
        ReturningCase{"exit_slow_files_slowly", MORVALEN_FLOW_OK, {".json"}},  // not its words
        ReturningCase{"slow150", MORVALEN_FLOW_OK, {".json"}, std::chrono::milliseconds(150)},
        ReturningCase{"files3", MORVALEN_FLOW_OK, {".extra1", ".extra2", ".extra3", ".json"}},
        ReturningCase{"files2_refuses", MORVALEN_FLOW_IO_ERROR, {".extra1", ".extra2"}},
        ReturningCase{"refuses_files2", MORVALEN_FLOW_IO_ERROR, {}},
        ReturningCase{"a/b", MORVALEN_FLOW_UNSAFE_NAME, {}}));

// The child it starts outlives the call until it is killed; its pid is on the call's line.
TEST_F(MisbehavingFlow, LingersAChildProcess) {
  rapidjson::Document design = designNamed(nameFor("lingers"));
  ASSERT_EQ(flow()(&design, MORVALEN_FLOW_MODE_SIGNAL), MORVALEN_FLOW_OK);
  ASSERT_EQ(calls().size(), 1u);
  ASSERT_EQ(calls()[0].size(), 3u);
  const pid_t lingering = std::stoi(calls()[0][2]);
  ASSERT_GT(lingering, 0);
  int status = 0;
  while (stateOf(lingering) != 'S') {  // until it sleeps, unless it ends first
    ASSERT_EQ(::waitpid(lingering, &status, WNOHANG), 0) << "it ended by itself";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // observed again, not timed
  }
  ASSERT_EQ(::kill(lingering, SIGKILL), 0);
  ASSERT_EQ(::waitpid(lingering, &status, 0), lingering);
  EXPECT_EQ(endingOf(status), killedBy(SIGKILL));
}

// Like a real flow, it has no morvalenFlowTakeFailure: a host tells only 0 from the rest.
TEST_F(MisbehavingFlow, ExportsNoReason) {
  EXPECT_EQ(::dlsym(flowLibrary(), "morvalenFlowTakeFailure"), nullptr);
}

#ifdef MORVALEN_SYNTH_PATH
// morvalen-synth loads the plug-in folder; the flow is called once per instance, in a worker
// process of the tool's, and what it prints is kept in morvalen-logs/, not on the tool's streams.
TEST_F(MisbehavingFlow, RunsUnderMorvalenSynth) {
  const std::vector<std::string> instances = {"slow50", "prints", "refuses",
                                              "files2", "throws", "dds0"};
  std::ofstream("in.json") << morvalen::test::mixersNamed(instances);

  morvalen::test::ChildStart start;
  start.argv = {MORVALEN_SYNTH_PATH, "--plugin", MORVALEN_MISBEHAVING_PLUGIN, "-o",
                "synthesised.json",  "in.json"};
  start.stdoutPath = "out";
  start.stderrPath = "err";
  start.cpuSeconds = 60;
  const pid_t tool = morvalen::test::startChild(start);
  const morvalen::test::ChildOutcome ended = morvalen::test::waitForChild(tool);
  const std::string err = slurp("err");
  EXPECT_EQ(ended.status, 1) << "signal " << ended.signal << "\n" << err;

  std::vector<std::string> expectedNames, calledNames;
  for (const std::string& instance : instances)
    expectedNames.push_back("morvalen_top_rx_" + instance + "_graph");
  for (const std::vector<std::string>& call : calls()) {
    calledNames.push_back(call.at(0));
    EXPECT_NE(call.at(1), std::to_string(tool)) << "the flow ran in the tool's own process";
  }
  std::sort(calledNames.begin(), calledNames.end());
  std::sort(expectedNames.begin(), expectedNames.end());
  EXPECT_EQ(calledNames, expectedNames);

  const std::string prints = "morvalen_top_rx_prints_graph: line ";
  EXPECT_EQ(slurp("out"), "");
  EXPECT_EQ(slurp("morvalen-logs/morvalen_top_rx_prints_graph.txt"),
            prints + "1 of 3 on stdout\n" + prints + "1 of 3 on stderr\n" + prints +
                "2 of 3 on stdout\n" + prints + "2 of 3 on stderr\n" + prints +
                "3 of 3 on stdout\n" + prints + "3 of 3 on stderr\n");
  EXPECT_EQ(err.find(prints), std::string::npos) << err;
  for (const std::string& line :
       {std::string(" top::rx::refuses: failed: the flow failed\n"),
        std::string(" top::rx::throws: failed: the misbehaving flow throws\n")})
    EXPECT_NE(err.find(line), std::string::npos) << line << "\nnot in\n" << err;
  EXPECT_EQ(written(),
            (std::vector<std::string>{
                "morvalen_top_rx_dds0_graph.json", "morvalen_top_rx_files2_graph.extra1",
                "morvalen_top_rx_files2_graph.extra2", "morvalen_top_rx_files2_graph.json",
                "morvalen_top_rx_prints_graph.json", "morvalen_top_rx_slow50_graph.json"}));
  EXPECT_NE(slurp("synthesised.json").find("synth_info"), std::string::npos);
}
#endif

}  // namespace
