// SPDX-License-Identifier: Apache-2.0
#include "workers/plugin_probe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "system/descriptor.hpp"
#include "text/text.hpp"
#include "workers/capture.hpp"
#include "workers/child.hpp"
#include "workers/pool.hpp"
#include "workers/protocol.hpp"

namespace morvalen::synth {
namespace {

// Asks a child process what a plug-in holds, so that a crash, hang or load error there becomes an
// exception here. In the child, probeAnswer loads the library and packs either its facts or the
// error text into a record. In the tool, probePlugin starts that child, polls its socket and its
// end together, then unpacks the record with decodeFacts. The registry facts then serve
// probedResolver, which checks classes without loading anything.
enum class ProbeAnswer : uint8_t { Facts = 0, Failure = 1 };

// The record's order is a contract with decodeFacts: answer kind, row count, then class, entry
// point and a found byte per row, then a flag and the flow's path if there is one. Change both
// together.
std::string encodeFacts(const PluginLibrary& plugin,
                        const std::function<std::optional<std::string>()>& flowLibrary) {
  RecordWriter out;
  out.number(uint8_t(ProbeAnswer::Facts));
  const Registry registry = plugin.registry();
  out.number(static_cast<uint32_t>(registry.size()));
  for (const auto& [className, entryName] : registry) {
    out.text(className);
    out.text(entryName);
    out.number(uint8_t{plugin.entryPoint(entryName) != nullptr});
  }
  const std::optional<std::string> flow = flowLibrary();
  out.number(uint8_t{flow.has_value()});
  if (flow) out.text(*flow);
  return out.done();
}

PluginFacts decodeFacts(const std::string& body) {
  RecordReader in(body);
  if (in.choice(ProbeAnswer::Failure) == ProbeAnswer::Failure) throw std::runtime_error(in.text());
  PluginFacts facts;
  for (auto rows = in.number<uint32_t>(); rows > 0; --rows) {
    std::string className = in.text();
    std::string entryName = in.text();
    // Copies the name before the next line moves it away, so these two lines cannot be swapped.
    if (in.number<uint8_t>() == 0) facts.missingEntryPoints.insert(entryName);
    facts.registry.emplace(std::move(className), std::move(entryName));
  }
  if (in.number<uint8_t>() != 0) facts.flowLibrary = in.text();
  in.end();
  return facts;
}

// "the plug-in's process was killed by signal ...; last output: "...""
std::string endedText(const Ending& ending, const CaptureFile& output) {
  std::string text = "the process loading it " + ending.text();
  const std::vector<std::string> lines = output.lastLines(0, output.size());
  // Lines "a" and "b" give one "; last output: " and then both, parted by a space; with no lines
  // the text stops after how the process ended.
  for (size_t i = 0; i < lines.size(); ++i)
    (text += i == 0 ? "; last output: " : " ") += inDoubleQuotes(lines[i]);
  return text;
}

}  // namespace

// Only a std::runtime_error becomes a Failure record; any other exception leaves this function.
std::string probeAnswer(const std::string& path,
                        const std::function<std::optional<std::string>()>& flowLibrary) {
  try {
    const PluginLibrary plugin(path);
    return encodeFacts(plugin, flowLibrary);
  } catch (const std::runtime_error& error) {
    RecordWriter out;
    out.number(uint8_t(ProbeAnswer::Failure));
    out.text(error.what());
    return out.done();
  }
}

PluginFacts probePlugin(const std::string& path, const ProbeOptions& options) {
  using Clock = std::chrono::steady_clock;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    if (errno == ENOMEM || errno == ENOBUFS) throw std::bad_alloc();  // as the tool's own
    throw ProbeSetupError(std::string("cannot make a socket: ") + std::strerror(errno));
  }
  const Descriptor ours(ends[0]);
  Descriptor theirs(ends[1]);
  ::fcntl(ours.get(), F_SETFL, O_NONBLOCK);
  std::optional<CaptureFile> output;
  std::optional<Child> child;
  try {
    output.emplace();
    const std::string program =
        options.workerProgram.empty() ? defaultWorkerProgram() : options.workerProgram;
    child.emplace(program, std::vector<std::string>{"probe", std::to_string(::getpid()), path},
                  ChildDescriptors{.channel = theirs.get(), .output = output->fd()});
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::runtime_error& error) {
    throw ProbeSetupError(error.what());
  }
  // While the tool held this copy open, the socket would never report its end, even with the
  // process gone.
  theirs.reset();
  // Read until the process ends (or, ended unseen, closes its end).
  const auto start = Clock::now();
  constexpr auto kSlow = std::chrono::seconds(3);
  bool toldSlow = false;
  std::string received;
  pollfd events[2] = {{ours.get(), POLLIN, 0}, {child->endFd(), POLLIN, 0}};
  // When the process's end cannot be watched, the closed socket stands for it: events[0].fd turns
  // -1 once reading has ended.
  const auto ended = [&] {
    return child->endedUnseen() ? events[0].fd < 0 : events[1].revents != 0;
  };
  while (!ended()) {
    std::optional<Clock::time_point> until;
    if (!toldSlow && options.slow) until = start + kSlow;
    // The nearer deadline wins: with a 10 s timeout the first wait ends at 3 s and later ones at
    // 10 s; with 2 s it ends at 2 s.
    if (options.timeout && (!until || start + *options.timeout < *until))
      until = start + *options.timeout;
    int wait = -1;
    // Rounded up, so that 0.4 ms left waits 1 ms rather than spinning on 0; a deadline already
    // past gives 0, as a negative wait would last forever.
    if (until)
      wait = static_cast<int>(std::max<long long>(
          0, std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count()));
    const int ready = ::poll(events, child->endedUnseen() ? 1 : 2, wait);
    if (ready < 0 && errno != EINTR)
      throw std::runtime_error(std::string("cannot wait for a process: ") + std::strerror(errno));
    // poll skips a negative descriptor, so a closed socket does not wake the loop again and again.
    if (events[0].revents != 0 && !readAvailable(ours.get(), received)) events[0].fd = -1;
    const auto now = Clock::now();
    // Only a wait that brought nothing can time out: an end seen right at the deadline still
    // counts.
    if (ready == 0 && options.timeout && now - start >= *options.timeout) {
      child->kill();
      throw std::runtime_error("the process loading it did not answer within " +
                               secondsText(*options.timeout) + " (--timeout)");
    }
    if (!toldSlow && options.slow && now - start >= kSlow) {
      toldSlow = true;
      options.slow();
    }
  }
  // Collects what is still in the socket, unless its end was already read.
  if (events[0].fd >= 0) readAvailable(ours.get(), received);
  Ending ending = child->reap();
  // The answer, unless the process ended first: then its keeper's word of how it ended.
  std::optional<std::string> body;
  try {
    body = takeFramed(received);
    // The first byte tells the keeper's word from an answer, so no ProbeAnswer value may equal
    // ReplyKind::Ended. What reap found takes precedence over it.
    if (body && !body->empty() && static_cast<uint8_t>((*body)[0]) == uint8_t(ReplyKind::Ended)) {
      const Reply told = decodeReply(*body);
      if (!ending.known) ending = Ending{.known = true, .exited = told.exited, .value = told.value};
      body.reset();
    }
  } catch (const std::runtime_error&) {
    throw std::runtime_error("the process loading it sent what is not an answer");
  }
  if (!body) throw std::runtime_error(endedText(ending, *output));
  return decodeFacts(*body);
}

// The resolver keeps a reference, so `facts` must outlive it. An empty string means the class is
// usable.
ClassResolver probedResolver(const PluginFacts& facts) {
  return [&facts](std::string_view className, PlannedInstance&) {
    const auto row = facts.registry.find(std::string(className));
    if (row == facts.registry.end()) return unknownClass(className);
    if (facts.missingEntryPoints.contains(row->second))
      return "the plug-in has no entry point " + printable(row->second);
    return std::string();
  };
}

}  // namespace morvalen::synth
