// SPDX-License-Identifier: Apache-2.0
// A synthesis flow that misbehaves on purpose, for the tests of hosts that keep the flow in
// worker processes: a second libmorvalen.so that does what the words of the design name say.
//
// The plug-in makes "Design-Name" from the instance name: "morvalen_", the instance name with
// each "::" as "_", then "_graph" ("top::rx::slow250" gives "morvalen_top_rx_slow250_graph").
// Its words are the pieces between "_"; these are acted on from left to right, others ignored:
//
//   slow<N>    sleeps N milliseconds (using no CPU), then goes on
//   allocates<N>  takes N MiB of memory and writes to each of its pages, so that they are
//              resident, keeping them until the call returns, then goes on (N up to 65536)
//   counted    counts the call among those under way, for its whole length, in the file that
//              MORVALEN_TEST_FLOW_COUNT names: "RUNNING MOST\n", the calls under way and the most
//              under way at once so far, updated under an exclusive flock; done first, whatever
//              its place
//   prints     writes "<Design-Name>: line <I> of 3 on stdout\n" for I = 1, 2, 3 to standard
//              output and the same "on stderr" to standard error, one line to each in turn,
//              unbuffered, then goes on
//   files<N>   writes N files <OutputDir>/<Design-Name>.extra<I>, I = 1..N, of one line each,
//              then goes on
//   appends    appends "<Design-Name>\n" to <OutputDir>/manifest.txt, a file all calls share
//   reads      reads constraints.txt in the current folder; answers MORVALEN_FLOW_IO_ERROR when
//              it cannot
//   above      writes ../ip_repo/<Design-Name>.xml, beside the folder it runs in (making it)
//   records    writes the current folder's path (getcwd) to <OutputDir>/<Design-Name>.project
//   printsmib<N>  writes N MiB (N up to 4096) of lines to standard output, 64 KiB at a time
//   lingers    starts a child process that outlives the call (`sleep 1000`, keeping the caller's
//              process group and standard streams); done first, whatever its place, so that the
//              child's pid is on the call's log line
//   refuses    answers MORVALEN_FLOW_IO_ERROR
//   throws     throws std::runtime_error("the misbehaving flow throws")
//   exit<N>    calls std::exit(N), N from 0 to 255 (exit0, exit3)
//   aborts     calls std::abort(): SIGABRT
//   crashes    writes to memory it may not write: SIGSEGV
//              (both with the signal's default action, so that the process ends by the signal
//              also when a handler, a sanitizer's for one, was installed)
//   hangs      waits in pause() forever, using no CPU, as a hung process does: a signal ends it
//   spins      loops forever using CPU: a CPU-time limit (RLIMIT_CPU, SIGXCPU) ends it
//   writes3    writes "GARBAGE\n" to descriptor 3, whatever it is (nothing when none is open)
//   garbles    writes "GARBAGE\n" to every socket among its descriptors (a worker's channel)
//   stdio      prints "<Design-Name>: stdio line <I> of 3\n" for I = 1, 2, 3 with printf, and does
//              not flush: what the host's buffering keeps when the process ends by a signal
//   wanders    makes the folder "elsewhere" in the current folder and changes to it (chdir), then
//              goes on: the OutputDir that follows is below "elsewhere"
//   daemon     forks a child that calls setsid() and forks the daemon, which prints
//              "orphan <I>\n" on standard output every 10 ms, I = 1, 2, ..., for ever; the child
//              exits at once. Done first, as lingers (whose place on the log line it takes, with
//              the daemon's pid)
//   diesafter  starts a thread that ends the process with _exit(3) once the calling thread waits
//              to read a socket among its descriptors (a worker waiting for its next request,
//              after the call returned and its result was sent)
//
// When MORVALEN_TEST_FLOW_LOAD is "hangs" as the library is loaded, its constructor waits in
// pause() for ever (a flow waiting for a licence server at load time).
//
// When no word ended the call, the flow does what the stand-in does: it writes the design
// document, pretty-printed with a final newline, to <OutputDir>/<Design-Name>.json (making the
// folder) and answers 0. A document without a string "Design-Name" and "OutputDir" is answered
// MORVALEN_FLOW_BAD_ENVELOPE, a name that holds a "/" or is "." or ".." MORVALEN_FLOW_UNSAFE_NAME.
//
// Every call first appends one line to the file that MORVALEN_TEST_FLOW_LOG names, when it is set,
// in one write on a descriptor opened with O_APPEND, so that several processes may log at once:
//   <Design-Name> TAB <pid> NEWLINE, or with lingers <Design-Name> TAB <pid> TAB <child's pid>
// with control characters of the name logged as "?". Nothing else is kept between calls, and
// morvalenFlowTakeFailure is not there, as in a real flow.
#include <morvalen/flow.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

extern char** environ;

namespace {

std::vector<std::string_view> wordsOf(std::string_view name) {
  std::vector<std::string_view> words;
  for (size_t start = 0; start <= name.size();) {
    const size_t end = std::min(name.find('_', start), name.size());
    words.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// The number after `prefix` in `word`, when the word is the prefix and digits up to `most`.
std::optional<unsigned> numberAfter(std::string_view word, std::string_view prefix, unsigned most) {
  if (!word.starts_with(prefix) || word.size() == prefix.size()) return std::nullopt;
  unsigned number = 0;
  const char* end = word.data() + word.size();
  const auto [stop, error] = std::from_chars(word.data() + prefix.size(), end, number);
  if (error != std::errc() || stop != end || number > most) return std::nullopt;
  return number;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool writeFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = writeAll(fd, bytes);
  return ::close(fd) == 0 && written;
}

void logCall(std::string_view name, pid_t lingering) {
  const char* log = std::getenv("MORVALEN_TEST_FLOW_LOG");
  if (log == nullptr || *log == '\0') return;
  std::string line;
  for (const char c : name) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  line += '\t' + std::to_string(::getpid());
  if (lingering > 0) line += '\t' + std::to_string(lingering);
  line += '\n';
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // One write: appends of a line from several processes do not interleave.
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

// The file of MORVALEN_TEST_FLOW_COUNT, with `change` added to its count of calls under way.
void countCalls(int change) {
  const char* path = std::getenv("MORVALEN_TEST_FLOW_COUNT");
  if (path == nullptr || *path == '\0') return;
  const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX) == 0) {
    char text[64] = "";
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    long running = 0, most = 0;
    if (got > 0) std::sscanf(text, "%ld %ld", &running, &most);
    running += change;
    most = std::max(most, running);
    const std::string line = std::to_string(running) + ' ' + std::to_string(most) + '\n';
    if (::ftruncate(fd, 0) == 0) [[maybe_unused]]
      const ssize_t written = ::pwrite(fd, line.data(), line.size(), 0);
  }
  ::close(fd);  // and the lock with it
}

// Counted from its construction to its end (the call's return or exception).
struct CountedCall {
  CountedCall() { countCalls(1); }
  ~CountedCall() { countCalls(-1); }
  CountedCall(const CountedCall&) = delete;
  CountedCall& operator=(const CountedCall&) = delete;
};

// N MiB of resident memory, until it ends.
class Allocation {
 public:
  explicit Allocation(size_t mebibytes) : size_(mebibytes << 20) {
    void* block =
        ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    block_ = static_cast<char*>(block);
    for (size_t at = 0; at < size_; at += 4096) block_[at] = 1;
  }
  ~Allocation() { ::munmap(block_, size_); }
  Allocation(const Allocation&) = delete;
  Allocation& operator=(const Allocation&) = delete;

 private:
  size_t size_;
  char* block_ = nullptr;
};

pid_t startLingering() {
  const pid_t child = ::fork();
  if (child != 0) return child;
  // Only async-signal-safe calls here: the caller may have threads.
  char program[] = "/bin/sleep";
  char seconds[] = "1000";
  char* argv[] = {program, seconds, nullptr};
  ::execve(program, argv, environ);
  for (;;) ::pause();
}

// The daemon's pid, once its parent (which started a session of its own) has exited.
pid_t startDaemon() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return 0;
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls here and in the daemon: the caller may have threads.
    ::setsid();
    const pid_t daemon = ::fork();
    if (daemon == 0) {
      for (unsigned long count = 1;; ++count) {
        char line[32] = "orphan ";
        size_t at = 7;
        char digits[20];
        size_t length = 0;
        for (unsigned long rest = count; rest > 0 || length == 0; rest /= 10)
          digits[length++] = static_cast<char>('0' + rest % 10);
        while (length > 0) line[at++] = digits[--length];
        line[at++] = '\n';
        writeAll(STDOUT_FILENO, std::string_view(line, at));
        const timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
      }
    }
    writeAll(ends[1], std::string_view(reinterpret_cast<const char*>(&daemon), sizeof daemon));
    ::_exit(0);
  }
  ::close(ends[1]);
  pid_t daemon = 0;
  if (child > 0 && ::read(ends[0], &daemon, sizeof daemon) != sizeof daemon) daemon = 0;
  ::close(ends[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return daemon;
}

std::vector<int> socketDescriptors() {
  std::vector<int> sockets;
  for (int fd = 0; fd < 1024; ++fd) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode)) sockets.push_back(fd);
  }
  return sockets;
}

// A thread that watches what the calling thread waits for (/proc/self/task/TID/syscall: "0 0xFD"
// for a read of FD) and ends the process once it waits to read one of its sockets.
void dieOnceWaitingForASocket() {
  const std::vector<int> sockets = socketDescriptors();
  const std::string watched = "/proc/self/task/" + std::to_string(::gettid()) + "/syscall";
  std::thread([sockets, watched] {
    for (;;) {
      char text[64] = {};
      const int fd = ::open(watched.c_str(), O_RDONLY | O_CLOEXEC);
      const ssize_t got = fd >= 0 ? ::read(fd, text, sizeof text - 1) : -1;
      if (fd >= 0) ::close(fd);
      unsigned number = 0, descriptor = 0;
      if (got > 0 && std::sscanf(text, "%u 0x%x", &number, &descriptor) == 2 && number == 0 &&
          std::find(sockets.begin(), sockets.end(), static_cast<int>(descriptor)) != sockets.end())
        ::_exit(3);
      std::this_thread::yield();
    }
  }).detach();
}

// MORVALEN_TEST_FLOW_LOAD=hangs: the library does not finish loading.
[[gnu::constructor]] void atLoad() {
  const char* load = std::getenv("MORVALEN_TEST_FLOW_LOAD");
  if (load != nullptr && std::string_view(load) == "hangs")
    for (;;) ::pause();
}

// The signal's own action, so that no handler (a sanitizer's) turns the death into an exit.
void defaultActionOf(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

[[noreturn]] void crash() {
  defaultActionOf(SIGSEGV);
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page != MAP_FAILED) *static_cast<volatile char*>(page) = 1;
  ::raise(SIGSEGV);
  std::abort();
}

[[noreturn]] void spin() {
  volatile unsigned long turns = 0;  // a loop with a side effect, which the compiler keeps
  for (;;) turns = turns + 1;
}

void print(std::string_view name) {
  for (int line = 1; line <= 3; ++line) {
    const std::string text = std::string(name) + ": line " + std::to_string(line) + " of 3 on ";
    writeAll(STDOUT_FILENO, text + "stdout\n");
    writeAll(STDERR_FILENO, text + "stderr\n");
  }
}

const rapidjson::Value* stringMember(const rapidjson::Document* design, const char* key) {
  if (design == nullptr || !design->IsObject()) return nullptr;
  const auto member = design->FindMember(key);
  if (member == design->MemberEnd() || !member->value.IsString()) return nullptr;
  return &member->value;
}

bool plainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

MORVALEN_FLOW_API int32_t morvalenFlow(rapidjson::Document* design, int32_t /*mode*/) {
  const rapidjson::Value* nameText = stringMember(design, "Design-Name");
  const rapidjson::Value* folderText = stringMember(design, "OutputDir");
  if (nameText == nullptr || folderText == nullptr) {
    logCall("", 0);
    return MORVALEN_FLOW_BAD_ENVELOPE;
  }
  const std::string name(nameText->GetString(), nameText->GetStringLength());
  const std::string folder(folderText->GetString(), folderText->GetStringLength());
  const std::vector<std::string_view> words = wordsOf(name);

  std::optional<CountedCall> counted;
  if (std::find(words.begin(), words.end(), "counted") != words.end()) counted.emplace();
  std::vector<std::unique_ptr<Allocation>> allocations;
  pid_t lingering = 0;
  if (std::find(words.begin(), words.end(), "lingers") != words.end()) lingering = startLingering();
  if (std::find(words.begin(), words.end(), "daemon") != words.end()) lingering = startDaemon();
  logCall(name, lingering);
  if (!plainName(name) || !plainName(folder)) return MORVALEN_FLOW_UNSAFE_NAME;
  const auto folderMade = [&] { return ::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST; };

  for (const std::string_view word : words) {
    if (const auto milliseconds = numberAfter(word, "slow", 1'000'000)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(*milliseconds));
    } else if (const auto taken = numberAfter(word, "allocates", 65536)) {
      allocations.push_back(std::make_unique<Allocation>(*taken));
    } else if (word == "prints") {
      print(name);
    } else if (const auto count = numberAfter(word, "files", 1000)) {
      if (!folderMade()) return MORVALEN_FLOW_IO_ERROR;
      for (unsigned extra = 1; extra <= *count; ++extra)
        if (!writeFile(folder + "/" + name + ".extra" + std::to_string(extra),
                       "extra file " + std::to_string(extra) + " of " + name + "\n"))
          return MORVALEN_FLOW_IO_ERROR;
    } else if (word == "appends") {
      if (!folderMade()) return MORVALEN_FLOW_IO_ERROR;
      const int fd = ::open((folder + "/manifest.txt").c_str(),
                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
      const bool written = fd >= 0 && writeAll(fd, name + "\n");
      if (fd < 0 || ::close(fd) != 0 || !written) return MORVALEN_FLOW_IO_ERROR;
    } else if (word == "reads") {
      const int fd = ::open("constraints.txt", O_RDONLY | O_CLOEXEC);
      if (fd < 0) return MORVALEN_FLOW_IO_ERROR;
      ::close(fd);
    } else if (word == "above") {
      if ((::mkdir("../ip_repo", 0777) != 0 && errno != EEXIST) ||
          !writeFile("../ip_repo/" + name + ".xml", "<ip name=\"" + name + "\"/>\n"))
        return MORVALEN_FLOW_IO_ERROR;
    } else if (word == "records") {
      char here[4096];
      if (!folderMade() || ::getcwd(here, sizeof here) == nullptr ||
          !writeFile(folder + "/" + name + ".project", std::string(here) + "\n"))
        return MORVALEN_FLOW_IO_ERROR;
    } else if (const auto mebibytes = numberAfter(word, "printsmib", 4096)) {
      const std::string block(std::string(63, 'x') + '\n');
      std::string chunk;
      while (chunk.size() < (64u << 10)) chunk += block;
      for (unsigned i = 0; i < *mebibytes * 16; ++i) writeAll(STDOUT_FILENO, chunk);
    } else if (word == "refuses") {
      return MORVALEN_FLOW_IO_ERROR;
    } else if (word == "throws") {
      throw std::runtime_error("the misbehaving flow throws");
    } else if (const auto status = numberAfter(word, "exit", 255)) {
      std::exit(static_cast<int>(*status));
    } else if (word == "aborts") {
      defaultActionOf(SIGABRT);
      std::abort();
    } else if (word == "crashes") {
      crash();
    } else if (word == "hangs") {
      for (;;) ::pause();
    } else if (word == "spins") {
      spin();
    } else if (word == "writes3") {
      [[maybe_unused]] const ssize_t written = ::write(3, "GARBAGE\n", 8);
    } else if (word == "garbles") {
      for (const int fd : socketDescriptors()) writeAll(fd, "GARBAGE\n");
    } else if (word == "stdio") {
      for (int line = 1; line <= 3; ++line)
        std::printf("%s: stdio line %d of 3\n", name.c_str(), line);
    } else if (word == "wanders") {
      if ((::mkdir("elsewhere", 0777) != 0 && errno != EEXIST) || ::chdir("elsewhere") != 0)
        return MORVALEN_FLOW_IO_ERROR;
    } else if (word == "diesafter") {
      dieOnceWaitingForASocket();
    }
  }

  rapidjson::StringBuffer text;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
  if (!design->Accept(writer)) return MORVALEN_FLOW_BAD_ENVELOPE;
  text.Put('\n');
  const std::string_view bytes(text.GetString(), text.GetSize());
  if (!folderMade() || !writeFile(folder + "/" + name + ".json", bytes))
    return MORVALEN_FLOW_IO_ERROR;
  return MORVALEN_FLOW_OK;
}
