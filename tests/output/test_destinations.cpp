// SPDX-License-Identifier: Apache-2.0
// Where morvalen-synth writes, as a careless user meets it: each case a command line, its exit
// status, a part of its message and a condition on the files it leaves.
#include <filesystem>

#include "shell_case.hpp"

namespace {

namespace fs = std::filesystem;
using morvalen::test::ShellCase;

class Destinations : public morvalen::test::ShellCases {};

// The scripts join their setup with &&, so a failed mkdir ends with its own status and not the
// expected 2. An empty message demands an empty standard error, while an empty condition is
// skipped. Conditions tell a kept file from a replaced one by content: class_name is in the input,
// synth_info only in output. Where the shell redirects to o.html, the file exists before the tool
// starts, so the condition tests that it is empty, not absent. The longest-name row counts 4
// entries: in.json, b.json, morvalen and the 250-character file; ls leaves out the dot files.
constexpr ShellCase kCases[] = {
    {"ReportOverAnInputIsRefused", "$S -q --report in.json in.json", 2,
     "--report in.json is one of the input files", "grep -q class_name in.json"},
    {"ReportOverAJsonFileIsRefusedInCheckToo", "$S --check --report in.json b.json", 2,
     "--report in.json would replace a JSON file, not a page", "grep -q class_name in.json"},
    {"OutputOverAnInputIsRefused", "$S -q -o in.json in.json", 2,
     "-o in.json is one of the input files", "grep -q class_name in.json && ! grep -q synth_info in.json"},
    {"StandardInputsFileIsAnInputToo", "$S -q -o in.json - < in.json", 2,
     "-o in.json is one of the input files", "! grep -q synth_info in.json"},
    {"OneNewFileNamedTwoWays", "$S -q -o new.json --report ./new.json in.json", 2,
     "--report and the output name the same destination", "test ! -e new.json"},
    {"OneNewFileThroughDotDot", "mkdir sub && $S -q -o sub/../n.json --report n.json in.json", 2,
     "--report and the output name the same destination", "test ! -e n.json"},
    {"ReportOnTheFileStandardOutputGoesTo", "$S -q --report o.html in.json > o.html", 2,
     "--report and the output name the same destination", "test ! -s o.html"},
    {"OneFifoForBoth", "mkfifo f && $S -q -o f --report f in.json", 2,
     "--report and the output name the same destination", ""},
    {"StandardOutputNamedAppendsAsTheShellAsked",
     "echo old > log.json && $S -q -o /dev/stdout in.json >> log.json", 0, "",
     "head -n 1 log.json | grep -qx old && grep -q synth_info log.json"},
    {"ClosedStandardOutputIsAnError", "$S --version >&-", 2,
     "cannot write standard output: Bad file descriptor", ""},
    {"ClosedStandardOutputLosesNoJson", "$S -q in.json >&-", 2,
     "cannot write standard output: Bad file descriptor", "test ! -e morvalen"},
    {"ClosedStandardOutputIsFineWithOutput", "$S -q -o out.json in.json >&-", 0, "",
     "grep -q synth_info out.json"},
    {"ALongestNameIsWritten",
     "$S -q -o $(printf 'x%.0s' {1..250}) in.json && test -s $(printf 'x%.0s' {1..250})", 0, "",
     "test $(ls | wc -l) -eq 4"},
    {"OutputOverADesignFileIsRefused",
     "mkdir -p w/morvalen && echo old > w/morvalen/morvalen_top_tx_dds0_graph.json && "
     "$S -q -C w -o w/morvalen/morvalen_top_tx_dds0_graph.json in.json", 2,
     "-o w/morvalen/morvalen_top_tx_dds0_graph.json is a design file of this run",
     "grep -qx old w/morvalen/morvalen_top_tx_dds0_graph.json"},
    {"ReportOverADesignFileNotThereYetIsRefused",
     "mkdir -p w/morvalen && ln -s w/morvalen/morvalen_top_tx_dds0_graph.json r.html && "
     "$S -q -C w --report r.html in.json", 2,
     "--report r.html is a design file of this run (w/morvalen/morvalen_top_tx_dds0_graph.json)",
     "test -z \"$(ls w/morvalen)\""},
    {"OutputInTheLogFolderIsRefused",
     "mkdir -p morvalen-logs && $S -q -o morvalen-logs/top_tx_dds0.txt in.json", 2,
     "-o morvalen-logs/top_tx_dds0.txt is in morvalen-logs, where the flow's output is kept",
     "test ! -e morvalen && test -z \"$(ls morvalen-logs)\""},
    {"OtherFilesBesideTheDesignFilesAreWritten",
     "mkdir morvalen && $S -q -o morvalen/other.json in.json && "
     "$S -q -C morvalen -o morvalen/morvalen-logs.json in.json",
     0, "", "grep -q synth_info morvalen/other.json && grep -q synth_info morvalen/morvalen-logs.json"},
    {"ListWritesItsFile", "$S --list -o list.txt", 0, "", "grep -q morvalenMatrixMult list.txt"},
    {"DescribeTakesNoReport", "$S --describe --report r.html", 2,
     "--describe writes no page: it takes no --report", "test ! -e r.html"},
    {"ListTakesNoReport", "$S --list --report r.html", 2,
     "--list writes no page: it takes no --report", "test ! -e r.html"},
    {"CheckAndDescribeExcludeEachOther", "$S --check --describe in.json", 2,
     "--check and --describe exclude each other", ""},
    {"AFolderIsAFolderBeforeItIsThere", "$S -q -o missing/ in.json", 2,
     "cannot write missing/: Is a directory", "test ! -e morvalen"},
    {"OldOutputAndPageStayWhenTheRunFails",
     "echo old > out.json && echo '<!DOCTYPE html>' > r.html && "
     "$S -q -o out.json --report r.html in.json --plugin ./none.so",
     2, "cannot load the plug-in", "grep -qx old out.json && grep -qx '<!DOCTYPE html>' r.html"},
};

TEST_P(Destinations, AsTheUserMeantOrRefused) {
  // Its checks are non-fatal, so the search below still runs after a mismatch.
  runCase(GetParam());
  // No temporary file is left beside any destination.
  for (const auto& entry : fs::directory_iterator(scratch_)) {
    // The entry holds the whole path, while the test below needs the bare name.
    const std::string name = entry.path().filename().string();
    // A leading dot marks a leftover, apart from three files the fixture writes and the tool's
    // history. So .script passes, a name such as .out.json.tmp fails, and r.html is not
    // considered.
    EXPECT_FALSE(name.starts_with(".") && name != ".err" && name != ".script" && name != ".stderr" &&
                 name != ".morvalen-history")
        << name;
  }
}

// Each row's name becomes the last part of its test's name, so names must be unique and made of
// letters and digits.
MORVALEN_SHELL_CASES(Destinations, kCases);

}  // namespace
