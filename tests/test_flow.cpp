// SPDX-License-Identifier: Apache-2.0
// The stand-in synthesis flow: the design file it writes, every refusal, and its file writing
// with temporary names the test chooses.
#include <morvalen/flow.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "read_file.hpp"
#include "write_atomically.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh scratch folder, so nothing it writes can land elsewhere unseen.
class StandInFlow : public ::testing::Test {
 protected:
  // The flow resolves its output folder against the working directory, so the test moves into the
  // scratch folder first. The last call drops a reason that an earlier test on this thread may
  // have left untaken.
  void SetUp() override {
    previous_ = fs::current_path();
    scratch_ = folder_.emplace("morvalen-flow").path();
    fs::current_path(scratch_);
    morvalenFlowTakeFailure();
  }
  // The working directory is restored before the scratch folder is let go, so the process is not
  // left standing in a folder that has gone.
  void TearDown() override {
    fs::current_path(previous_);
    folder_.reset();
  }

  // Parse errors are not looked at here, and RapidJSON does not check the encoding by default, so
  // raw bytes such as \xff reach the flow for it to judge.
  static rapidjson::Document design(const std::string& json) {
    rapidjson::Document document;
    document.Parse(json.c_str());
    return document;
  }

  // Every path below the scratch folder, relative to it.
  std::vector<std::string> written() const {
    // Folders are listed as well as files, so one design file in its folder makes two entries. The
    // iterator does not descend through symbolic links to folders, and its order is unspecified,
    // hence the sort.
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(scratch_))
      paths.push_back(entry.path().lexically_relative(scratch_).string());
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  static std::string read(const fs::path& path) { return morvalen::test::slurp(path); }

  // Taking also clears: a second call without a new failure in between gives an empty string.
  static std::string takeFailure() { return morvalenFlowTakeFailure(); }

  fs::path previous_;
  // Optional so that SetUp and TearDown decide when the folder begins and ends, relative to the
  // changes of working directory.
  std::optional<morvalen::test::ScratchFolder> folder_;
  fs::path scratch_;
};

// A complete envelope that the flow accepts in modes 0 and 1. OutputDir and Design-Name together
// give the file "morvalen/morvalen_dds0_graph.json".
const std::string goodDesign =
    R"({"Design-Name":"morvalen_dds0_graph","Design-Type":"DDS_MIXER",)"
    R"("Design-Spec":{"DataType":"cint16","WindowSize":64},"OutputDir":"morvalen"})";

// The arguments are pasted in as JSON text, so a string must bring its own quotes. This is what
// lets a case pass 7, null or [] where a string or an object belongs.
std::string withEnvelope(const std::string& name, const std::string& type,
                         const std::string& spec, const std::string& outputDir) {
  return R"({"Design-Name":)" + name + R"(,"Design-Type":)" + type + R"(,"Design-Spec":)" +
         spec + R"(,"OutputDir":)" + outputDir + "}";
}

TEST_F(StandInFlow, WritesThePrettyPrintedDesignIntoTheOutputFolder) {
  rapidjson::Document document = design(goodDesign);
  // Both modes write the same file, so the second round also replaces the first one's and must
  // still leave two entries.
  for (int32_t mode : {0, 1}) {
    ASSERT_EQ(morvalenFlow(&document, mode), MORVALEN_FLOW_OK);
    EXPECT_EQ(written(), (std::vector<std::string>{"morvalen", "morvalen/morvalen_dds0_graph.json"}));
    const std::string text = read("morvalen/morvalen_dds0_graph.json");
    EXPECT_NE(text.find("\n    \"Design-Spec\": {"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("}\n")) << "a text file ends with its newline";
    // Reading the text back and comparing documents shows that the pretty printing changed the
    // layout and not the content.
    rapidjson::Document back;
    back.Parse(text.c_str());
    EXPECT_TRUE(back == document);
    EXPECT_EQ(takeFailure(), "");
  }
}

// The design file and a folder the flow makes get what the umask leaves of 0666 and 0777.
TEST_F(StandInFlow, HonoursTheUmask) {
  // Worked out: 022 leaves 0644 for the file and 0755 for the folder, 077 leaves 0600 and 0700,
  // and 0 leaves 0666 and 0777.
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    const mode_t previous = ::umask(mask);
    rapidjson::Document document = design(goodDesign);
    // An EXPECT, not an ASSERT: a failure must not return from the test before the umask, which
    // belongs to the whole process, is put back.
    EXPECT_EQ(morvalenFlow(&document, 0), MORVALEN_FLOW_OK);
    ::umask(previous);
    const auto mode = [](const char* path) {
      struct stat status {};
      ::stat(path, &status);
      return status.st_mode & 0777;
    };
    EXPECT_EQ(mode("morvalen/morvalen_dds0_graph.json"), 0666 & ~mask) << mask;
    EXPECT_EQ(mode("morvalen"), 0777 & ~mask) << mask;
    // The folder has to be made anew for the next mask; one that already exists would keep its
    // earlier mode.
    fs::remove_all("morvalen");
  }
}

TEST_F(StandInFlow, NeverFollowsASymbolicLinkOutOfTheWorkingFolder) {
  // The link's target is a real folder inside the scratch folder, so a design file written through
  // the link would show up in written() as an entry below "elsewhere".
  fs::create_directory("elsewhere");
  fs::create_directory_symlink("elsewhere", "morvalen");
  rapidjson::Document document = design(goodDesign);
  EXPECT_EQ(morvalenFlow(&document, 0), MORVALEN_FLOW_IO_ERROR);
  EXPECT_EQ(takeFailure(), "cannot open the folder \"morvalen\": it is a symbolic link");
  EXPECT_EQ(written(), (std::vector<std::string>{"elsewhere", "morvalen"}));
}

// A write that fails midway (here the file-size limit) is an I/O error that leaves neither the
// design file nor its temporary file; the loop must not spin on it.
TEST_F(StandInFlow, AWriteThatFailsMidwayLeavesNothing) {
  const std::string spec = R"({"Coefficients":")" + std::string(200000, '7') + R"("})";
  // EXPECT_EXIT runs this in a child process, so the limits and the ignored signal do not reach
  // the other tests.
  const auto writeUnderTheLimit = [&] {
    const rlimit cpu{10, 11};  // seconds of CPU: a write loop that spins on the error ends here
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::signal(SIGXFSZ, SIG_IGN);
    // The 200000 digits of the spec cannot fit in 65536 bytes. With SIGXFSZ ignored, a write past
    // the limit fails with EFBIG, whose text is "File too large", instead of the signal ending the
    // process.
    const rlimit limit{65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    rapidjson::Document document =
        design(withEnvelope(R"("big")", R"("FIR")", spec, R"("morvalen")"));
    const int32_t answer = morvalenFlow(&document, 0);
    const bool reason = takeFailure() == "cannot write \"morvalen/big.json\": File too large";
    const bool nothingLeft = written() == std::vector<std::string>{"morvalen"};
    // Expectations that fail in the child would not count in the parent, so the three findings are
    // folded into the exit status.
    std::exit(answer == MORVALEN_FLOW_IO_ERROR && reason && nothingLeft ? 0 : 1);
  };
  EXPECT_EXIT(writeUnderTheLimit(), ::testing::ExitedWithCode(0), "");
}

TEST_F(StandInFlow, ReplacesAnEarlierDesignFileWhole) {
  fs::create_directory("morvalen");
  // The old content is far longer than the new design, so overwriting in place without truncation
  // would leave a tail of x. The design itself holds no lower-case x: the search is
  // case-sensitive, and "DDS_MIXER" has the capital.
  std::ofstream("morvalen/morvalen_dds0_graph.json") << std::string(100000, 'x');
  rapidjson::Document document = design(goodDesign);
  ASSERT_EQ(morvalenFlow(&document, 0), MORVALEN_FLOW_OK);
  EXPECT_EQ(read("morvalen/morvalen_dds0_graph.json").find('x'), std::string::npos);
  EXPECT_EQ(written().size(), 2u);  // no temporary file left behind
}

// One call that must fail: the document as JSON text, the mode, and the code expected. Without a
// reason given, the test merely demands that there is one.
struct Refusal {
  std::string json;
  int32_t mode;
  int32_t answer;
  std::string reason = {};  // when given, the reason the flow keeps
};

// Adds the parameter to the plain fixture, so the refusals get the same scratch folder and helpers
// as the other tests.
class StandInFlowRefusal : public StandInFlow,
                           public ::testing::WithParamInterface<Refusal> {};

TEST_P(StandInFlowRefusal, AnswersItsCodeAndWritesNothing) {
  rapidjson::Document document = design(GetParam().json);
  EXPECT_EQ(morvalenFlow(&document, GetParam().mode), GetParam().answer) << GetParam().json;
  const std::string reason = takeFailure();
  if (GetParam().reason.empty())
    EXPECT_NE(reason, "");
  else
    EXPECT_EQ(reason, GetParam().reason);
  EXPECT_EQ(takeFailure(), "") << "the reason is taken once";
  // Not even the output folder may exist: a refusal has to come before anything is created.
  EXPECT_TRUE(written().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandInFlowRefusal,
    ::testing::Values(
        Refusal{goodDesign, 2, MORVALEN_FLOW_BAD_MODE},
        Refusal{goodDesign, -1, MORVALEN_FLOW_BAD_MODE},
        Refusal{R"([])", 0, MORVALEN_FLOW_BAD_ENVELOPE},
        Refusal{R"({"Design-Name":"n","Design-Type":"GEMM"})", 1, MORVALEN_FLOW_BAD_ENVELOPE},
        Refusal{withEnvelope(R"("")", R"("FIR")", "{}", R"("out")"), 0, MORVALEN_FLOW_BAD_ENVELOPE},
        Refusal{withEnvelope("7", R"("FIR")", "{}", R"("out")"), 0, MORVALEN_FLOW_BAD_ENVELOPE},
        Refusal{withEnvelope(R"("n")", R"("IIR")", "{}", R"("out")"), 0, MORVALEN_FLOW_BAD_ENVELOPE},
        Refusal{withEnvelope(R"("n")", R"("fir")", "{}", R"("out")"), 0, MORVALEN_FLOW_BAD_ENVELOPE},
        Refusal{withEnvelope(R"("n")", R"("FIR")", "[]", R"("out")"), 0, MORVALEN_FLOW_BAD_ENVELOPE},
        Refusal{withEnvelope(R"("n")", R"("FIR")", "{}", R"("")"), 0, MORVALEN_FLOW_BAD_ENVELOPE},
        Refusal{withEnvelope(R"("n")", R"("FIR")", "{}", "null"), 0, MORVALEN_FLOW_BAD_ENVELOPE},
        Refusal{withEnvelope(R"("../n")", R"("FIR")", "{}", R"("out")"), 0, MORVALEN_FLOW_UNSAFE_NAME},
        Refusal{withEnvelope(R"("a/b")", R"("FIR")", "{}", R"("out")"), 0, MORVALEN_FLOW_UNSAFE_NAME},
        Refusal{withEnvelope(R"("..")", R"("FIR")", "{}", R"("out")"), 0, MORVALEN_FLOW_UNSAFE_NAME},
        Refusal{withEnvelope(R"(".")", R"("FIR")", "{}", R"("out")"), 0, MORVALEN_FLOW_UNSAFE_NAME},
        Refusal{withEnvelope(R"("n\u0000.json")", R"("FIR")", "{}", R"("out")"), 0, MORVALEN_FLOW_UNSAFE_NAME},
        Refusal{withEnvelope(R"("n")", R"("FIR")", "{}", R"("/tmp")"), 0, MORVALEN_FLOW_UNSAFE_NAME},
        Refusal{withEnvelope(R"("n")", R"("FIR")", "{}", R"("..")"), 0, MORVALEN_FLOW_UNSAFE_NAME},
        Refusal{withEnvelope(R"("n")", R"("FIR")", "{}", R"("a/b")"), 0, MORVALEN_FLOW_UNSAFE_NAME,
                "refused the name \"a/b\": it holds a /"},
        Refusal{withEnvelope(R"("n\u001b[2J")", R"("FIR")", "{}", R"("out")"), 0,
                MORVALEN_FLOW_UNSAFE_NAME,
                "refused the name \"n\\x1b[2J\": it holds a control character"},
        Refusal{withEnvelope(R"("n\u001fm")", R"("FIR")", "{}", R"("out")"), 0,
                MORVALEN_FLOW_UNSAFE_NAME,
                "refused the name \"n\\x1fm\": it holds a control character"},
        Refusal{withEnvelope(R"("n")", R"("FIR")", "{}", R"("\u0001out")"), 0,
                MORVALEN_FLOW_UNSAFE_NAME},
        Refusal{withEnvelope(R"("n\u007f")", R"("FIR")", "{}", R"("out")"), 0,
                MORVALEN_FLOW_UNSAFE_NAME},
        Refusal{withEnvelope("\"n\xff\xfe\"", R"("FIR")", "{}", R"("out")"), 0,
                MORVALEN_FLOW_UNSAFE_NAME, "refused the name \"n\\xff\\xfe\": it is not UTF-8"},
        Refusal{withEnvelope("\"n\xc0\xaf\"", R"("FIR")", "{}", R"("out")"), 0,
                MORVALEN_FLOW_UNSAFE_NAME},  // overlong "/"
        Refusal{withEnvelope(R"("n\udc00")", R"("FIR")", "{}", R"("out")"), 0,
                MORVALEN_FLOW_UNSAFE_NAME},  // a lone surrogate
        Refusal{withEnvelope(R"("n")", R"("FIR")", "{}", "\"out\xf4\x90\x80\x80\""), 0,
                MORVALEN_FLOW_UNSAFE_NAME}));  // beyond U+10FFFF

// Names that are plain text in any script are accepted, with the space just above the control
// characters and the tilde just below DEL.
TEST_F(StandInFlow, AcceptsUtf8Names) {
  const struct {
    std::string json;
    std::string file;
  } names[] = {
      {R"("Gr\u00fc\u00dfe_\u4e2d_\ud83d\ude00")",
       "morvalen/Gr\u00fc\u00dfe_\u4e2d_\U0001F600.json"},
      {R"("a b")", "morvalen/a b.json"},
      {R"("a~")", "morvalen/a~.json"},
  };
  for (const auto& name : names) {
    rapidjson::Document document =
        design(withEnvelope(name.json, R"("FIR")", "{}", R"("morvalen")"));
    EXPECT_EQ(morvalenFlow(&document, 0), MORVALEN_FLOW_OK) << name.json << ": " << takeFailure();
    // u8path reads the bytes as UTF-8 whatever the locale.
    EXPECT_TRUE(fs::exists(fs::u8path(name.file))) << name.file;
  }
}

// morvalenFlowTakeFailure tells about the thread's last call only: a success, or a later
// failure, replaces a reason that was not taken.
TEST_F(StandInFlow, TheReasonIsThatOfTheLastCall) {
  struct Call {
    std::string json;
    int32_t mode;
  };
  const Call succeeds{goodDesign, 0};
  const Call unsafe{withEnvelope(R"("a/b")", R"("FIR")", "{}", R"("out")"), 0};
  const Call badMode{goodDesign, 7};
  const std::string unsafeReason = "refused the name \"a/b\": it holds a /";
  // Each sequence runs whole before the reason is taken once, so a reason left over from an
  // earlier call in it would show.
  const struct {
    std::vector<Call> calls;
    std::string reason;
  } sequences[] = {
      {{unsafe, succeeds}, ""},
      {{unsafe, succeeds, succeeds}, ""},
      {{succeeds, unsafe}, unsafeReason},
      {{badMode, unsafe}, unsafeReason},
      {{unsafe, badMode}, "mode 7 is neither 0 nor 1"},
  };
  for (size_t at = 0; at < std::size(sequences); ++at) {
    for (const Call& call : sequences[at].calls) {
      rapidjson::Document document = design(call.json);
      // The answer is ignored on purpose; what is compared is the reason that remains after the
      // last call.
      morvalenFlow(&document, call.mode);
    }
    EXPECT_EQ(takeFailure(), sequences[at].reason) << "sequence " << at;
  }
}

// The reason belongs to the thread whose call failed.
TEST_F(StandInFlow, AReasonStaysWithItsThread) {
  rapidjson::Document unsafe = design(withEnvelope(R"("a/b")", R"("FIR")", "{}", R"("out")"));
  // Leaves a reason on this thread, deliberately not taken until the other thread has come and
  // gone.
  ASSERT_EQ(morvalenFlow(&unsafe, 0), MORVALEN_FLOW_UNSAFE_NAME);
  std::string takenThere = "not taken";
  // Joined at once, so `takenThere` is written before it is read below and needs no lock.
  std::thread([&] {
    takenThere = takeFailure();
    rapidjson::Document other = design(withEnvelope(R"("..")", R"("FIR")", "{}", R"("out")"));
    morvalenFlow(&other, 0);  // its reason is left there
  }).join();
  EXPECT_EQ(takenThere, "");
  // Still this thread's own reason: neither the take nor the later failure in the other thread
  // touched it.
  EXPECT_EQ(takeFailure(), "refused the name \"a/b\": it holds a /");
}

// What is already at the first temporary names the file writing picks: each is left as it is,
// whatever it points to, and the next name is tried.
enum class Planted { File, HardLink, SymbolicLink, Folder };

// One case: what kind of entry is planted, and at how many of the first names, counted from
// "taken-1".
struct TakenNames {
  Planted what;
  int count;
};

class StandInFlowTakenName : public StandInFlow, public ::testing::WithParamInterface<TakenNames> {
 protected:
  // The names are "taken-1", "taken-2", ... in turn; `asked_` counts them.
  morvalen::flow::TemporaryNames names() {
    return [this] { return "taken-" + std::to_string(++asked_); };
  }

  // The file writing into the folder "morvalen".
  std::string writeAtomically(const std::string& name, std::string_view bytes,
                              const morvalen::flow::TemporaryNames& temporaryNames) {
    // The writer works from an open descriptor of the folder; O_DIRECTORY makes the open fail on
    // anything else. The result is the reason for a failure, empty on success.
    const morvalen::flow::FileDescriptor folder(::open("morvalen", O_RDONLY | O_DIRECTORY));
    return morvalen::flow::writeAtomically(folder.get(), "morvalen", name, bytes, temporaryNames);
  }

  // Shows how many names the writer asked for, and so how often it tried.
  int asked_ = 0;
};

TEST_P(StandInFlowTakenName, IsLeftAloneAndTheNextNameTried) {
  fs::create_directory("morvalen");
  // Both kinds of link lead to this file, so a writer that opened a taken name and wrote through
  // it would spoil this content.
  std::ofstream("victim") << "keep\n";
  std::vector<std::string> expected = {"morvalen", "morvalen/design.json", "victim"};
  for (int taken = 1; taken <= GetParam().count; ++taken) {
    const fs::path at = "morvalen/taken-" + std::to_string(taken);
    switch (GetParam().what) {
      case Planted::File: std::ofstream(at) << "keep\n"; break;
      case Planted::HardLink: fs::create_hard_link("victim", at); break;
      // A relative target is resolved from the link's own folder, hence the "../".
      case Planted::SymbolicLink: fs::create_symlink("../victim", at); break;
      case Planted::Folder: fs::create_directory(at); break;
    }
    expected.push_back(at.string());
  }
  // written() is sorted, so the expected list must be too.
  std::sort(expected.begin(), expected.end());

  EXPECT_EQ(writeAtomically("design.json", "new\n", names()), "");
  // One name for each planted entry and one that is free: with 3 planted, "taken-4" is the fourth
  // asked for and the one used.
  EXPECT_EQ(asked_, GetParam().count + 1);
  EXPECT_EQ(read("morvalen/design.json"), "new\n");
  EXPECT_EQ(read("victim"), "keep\n");
  EXPECT_EQ(written(), expected);  // no temporary file left
  for (int taken = 1; taken <= GetParam().count; ++taken) {
    const fs::path at = "morvalen/taken-" + std::to_string(taken);
    switch (GetParam().what) {
      case Planted::File: EXPECT_EQ(read(at), "keep\n"); break;
      // Still the same file as the victim, not a new one put in its place under that name.
      case Planted::HardLink: EXPECT_TRUE(fs::equivalent(at, "victim")) << at; break;
      case Planted::SymbolicLink: EXPECT_EQ(fs::read_symlink(at), "../victim"); break;
      case Planted::Folder: EXPECT_TRUE(fs::is_empty(at)) << at; break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StandInFlowTakenName,
                         ::testing::Values(TakenNames{Planted::File, 1},
                                           TakenNames{Planted::HardLink, 1},
                                           TakenNames{Planted::HardLink, 3},
                                           TakenNames{Planted::SymbolicLink, 1},
                                           TakenNames{Planted::Folder, 2}));

// A name that stays taken is tried a bounded number of times, then the write fails.
TEST_F(StandInFlowTakenName, AlwaysTakenFailsWithTheSystemsMessage) {
  fs::create_directory("morvalen");
  std::ofstream("morvalen/taken") << "keep\n";
  // Offers the same taken name each time and counts the requests, since the numbered names would
  // soon reach a free one.
  const auto sameName = [this] {
    ++asked_;
    return std::string("taken");
  };
  EXPECT_EQ(writeAtomically("design.json", "new\n", sameName),
            "cannot create a file in \"morvalen\": File exists");
  // More than one request shows that it tried again, and returning at all shows that it gave up.
  // The exact bound is left open, so changing it does not break this test.
  EXPECT_GT(asked_, 1);
  EXPECT_EQ(read("morvalen/taken"), "keep\n");
  EXPECT_EQ(written(), (std::vector<std::string>{"morvalen", "morvalen/taken"}));
}

TEST_F(StandInFlow, RefusesANullDocument) {
  EXPECT_EQ(morvalenFlow(nullptr, 0), MORVALEN_FLOW_BAD_ENVELOPE);
}

TEST_F(StandInFlow, AnOutputFolderThatCannotBeMadeIsAnIoError) {
  // A regular file holds the output folder's name, so the folder can be neither created nor
  // opened.
  std::ofstream("morvalen") << "a file, not a folder";
  rapidjson::Document document = design(goodDesign);
  EXPECT_EQ(morvalenFlow(&document, 0), MORVALEN_FLOW_IO_ERROR);
  EXPECT_EQ(written(), std::vector<std::string>{"morvalen"});
}

// 300 letters and ".json" exceed the 255 bytes that common Linux file systems allow for a name.
// This comes to light when the file is created, after the folder was made, so "out" remains,
// unlike with a refused name. The reason gives the design file's name and not a temporary one.
TEST_F(StandInFlow, ANameTooLongForAFileIsAnIoError) {
  rapidjson::Document document =
      design(withEnvelope('"' + std::string(300, 'n') + '"', R"("FFT")", "{}", R"("out")"));
  EXPECT_EQ(morvalenFlow(&document, 0), MORVALEN_FLOW_IO_ERROR);
  const std::string reason = takeFailure();
  EXPECT_TRUE(reason.starts_with("cannot create \"out/nnnn") &&
              reason.ends_with("nnnn.json\": File name too long"))
      << reason;
  EXPECT_EQ(written(), std::vector<std::string>{"out"});
}

// The output folder does not exist yet, so the threads also compete to create it.
TEST_F(StandInFlow, ConcurrentCallsOnDifferentDocumentsAllLand) {
  constexpr int threads = 8;
  constexpr int callsEach = 50;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t] {
      for (int call = 0; call < callsEach; ++call) {
        // Each thread has five names of its own and writes each of them ten times, as call % 5
        // repeats. No name is shared between threads, so the last content of a file is determined.
        rapidjson::Document document = design(withEnvelope(
            "\"d" + std::to_string(t) + "_" + std::to_string(call % 5) + "\"", R"("FIR")",
            R"({"Taps":)" + std::to_string(call) + "}", R"("morvalen")"));
        EXPECT_EQ(morvalenFlow(&document, 0), MORVALEN_FLOW_OK);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  // The folder and 8 * 5 = 40 design files make 41 entries; a temporary file left behind would
  // raise the count.
  EXPECT_EQ(written().size(), 1u + threads * 5);
  // Thread 3 writes "d3_4" in calls 4, 9, ... 49, and the last of them must be the one that stays.
  EXPECT_NE(read("morvalen/d3_4.json").find("\"Taps\": 49"), std::string::npos);
}

}  // namespace
