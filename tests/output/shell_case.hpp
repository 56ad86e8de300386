// SPDX-License-Identifier: Apache-2.0
// A case of morvalen-synth as a user meets it: a bash script run in a fresh folder holding
// in.json (a mixer) and b.json (a copy of it), with $S naming the tool, $E the examples; the
// condition after it finds its standard error in .stderr.
#ifndef MORVALEN_TESTS_OUTPUT_SHELL_CASE_HPP
#define MORVALEN_TESTS_OUTPUT_SHELL_CASE_HPP

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "read_file.hpp"
#include "scratch_folder.hpp"

namespace morvalen::test {

struct ShellCase {
  const char* name;
  const char* script;   // bash
  int status;           // its exit status
  const char* message;  // a part of its standard error; "" for none at all
  const char* check;    // a bash condition that must hold afterwards; "" for none
};

inline std::ostream& operator<<(std::ostream& out, const ShellCase& c) { return out << c.name; }

class ShellCases : public ::testing::TestWithParam<ShellCase> {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<ScratchFolder>("morvalen-case");
    scratch_ = folder_->path();
    std::filesystem::copy_file(MORVALEN_EXAMPLES_DIR "/dds_mixer.json", scratch_ / "in.json");
    std::filesystem::copy_file(MORVALEN_EXAMPLES_DIR "/dds_mixer.json", scratch_ / "b.json");
  }

  // Runs `script` with bash in the scratch folder; its exit status, its standard error in err.
  int shell(const std::string& script, std::string& err) const {
    folder_->write(".script", script + '\n');
    ChildStart start;
    start.argv = {"/bin/sh", "-c",
                  "S='" MORVALEN_SYNTH_PATH "' E='" MORVALEN_EXAMPLES_DIR "' bash .script 2>.err"};
    start.directory = scratch_;
    const int status = runChild(start).status;
    err = slurp(scratch_ / ".err");
    return status;
  }

  // Runs the case and checks its status, its message and its condition.
  void runCase(const ShellCase& c) {
    std::string err;
    EXPECT_EQ(shell(c.script, err), c.status) << err;
    folder_->write(".stderr", err);  // for the condition to read
    if (*c.message != '\0')
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    else
      EXPECT_EQ(err, "");
    if (*c.check != '\0') {
      std::string checkErr;
      EXPECT_EQ(shell(c.check, checkErr), 0) << c.check << "\n" << checkErr << "\n" << err;
    }
  }

  std::unique_ptr<ScratchFolder> folder_;
  std::filesystem::path scratch_;
};

}  // namespace morvalen::test

#define MORVALEN_SHELL_CASES(Suite, cases)                                    \
  INSTANTIATE_TEST_SUITE_P(Cases, Suite, ::testing::ValuesIn(cases),          \
                           [](const auto& param) { return std::string(param.param.name); })

#endif
