// SPDX-License-Identifier: Apache-2.0
// A case of morvalen-synth as a user meets it: a bash script run in a fresh folder holding
// in.json (a mixer) and b.json (a copy of it), with $S naming the tool, $E the examples; the
// condition after it finds its standard error in .stderr.
#ifndef MORVALEN_TESTS_OUTPUT_SHELL_CASE_HPP
#define MORVALEN_TESTS_OUTPUT_SHELL_CASE_HPP

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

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
    std::string pattern = (std::filesystem::temp_directory_path() / "morvalen-case-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    std::filesystem::copy_file(MORVALEN_EXAMPLES_DIR "/dds_mixer.json", scratch_ / "in.json");
    std::filesystem::copy_file(MORVALEN_EXAMPLES_DIR "/dds_mixer.json", scratch_ / "b.json");
  }
  void TearDown() override { std::filesystem::remove_all(scratch_); }

  // Runs `script` with bash in the scratch folder; its exit status, its standard error in err.
  int shell(const std::string& script, std::string& err) const {
    std::ofstream(scratch_ / ".script") << script << '\n';
    const std::string line = "cd '" + scratch_.string() + "' && S='" MORVALEN_SYNTH_PATH
                             "' E='" MORVALEN_EXAMPLES_DIR "' bash .script 2>.err";
    const int status = std::system(line.c_str());
    std::ifstream file(scratch_ / ".err");
    std::stringstream text;
    text << file.rdbuf();
    err = text.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Runs the case and checks its status, its message and its condition.
  void runCase(const ShellCase& c) {
    std::string err;
    EXPECT_EQ(shell(c.script, err), c.status) << err;
    std::ofstream(scratch_ / ".stderr") << err;  // for the condition to read
    if (*c.message != '\0')
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    else
      EXPECT_EQ(err, "");
    if (*c.check != '\0') {
      std::string checkErr;
      EXPECT_EQ(shell(c.check, checkErr), 0) << c.check << "\n" << checkErr << "\n" << err;
    }
  }

  std::filesystem::path scratch_;
};

}  // namespace morvalen::test

#define MORVALEN_SHELL_CASES(Suite, cases)                                    \
  INSTANTIATE_TEST_SUITE_P(Cases, Suite, ::testing::ValuesIn(cases),          \
                           [](const auto& param) { return std::string(param.param.name); })

#endif
