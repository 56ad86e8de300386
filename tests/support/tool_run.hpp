// SPDX-License-Identifier: Apache-2.0
// morvalen-synth run to its end as a separate process, in a scratch folder of its own (also its
// working directory), through the one child launcher (child_process.hpp). The suite that includes
// it gives MORVALEN_SYNTH_PATH.
#ifndef MORVALEN_TESTS_TOOL_RUN_HPP
#define MORVALEN_TESTS_TOOL_RUN_HPP

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "child_process.hpp"
#include "json.hpp"
#include "scratch_folder.hpp"

namespace morvalen::test {

inline std::string compact(const rapidjson::Value& value) { return serialise(value); }

// The description as it went in: everything but a trailing "synth_info".
inline std::string withoutSynthInfo(const rapidjson::Value& description) {
  rapidjson::Document copy;
  copy.CopyFrom(description, copy.GetAllocator());
  if (copy.MemberCount() > 0 &&
      std::string_view((copy.MemberEnd() - 1)->name.GetString()) == "synth_info")
    copy.EraseMember(copy.MemberEnd() - 1);
  return compact(copy);
}

// Every test works in a fresh folder, which is also the host's working directory.
class ToolRun : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& content) const {
    return folder_.write(name, content);
  }

  // The names of the files in a folder below the scratch folder, sorted; the tool's history of
  // the blocks' times, which every synthesis keeps in its folder, apart.
  std::vector<std::string> filesIn(const std::filesystem::path& folder) const {
    std::vector<std::string> names = folder_.filesIn(folder);
    std::erase(names, ".morvalen-history");
    return names;
  }

  // morvalen-synth with these arguments and standard input, in the scratch folder.
  ChildStart synth(const std::vector<std::string>& args, const std::string& input = "") const {
    ChildStart start;
    start.argv = {MORVALEN_SYNTH_PATH};
    start.argv.insert(start.argv.end(), args.begin(), args.end());
    start.directory = scratch_;
    start.input = input;
    return start;
  }

  enum class Ending { ByExit, MaybeBySignal };

  // Runs morvalen-synth; unless allowed, it must end by exiting.
  ChildOutcome run(const std::vector<std::string>& args, const std::string& input = "") const {
    return run(synth(args, input));
  }

  ChildOutcome run(const ChildStart& start, Ending ending = Ending::ByExit) const {
    const ChildOutcome result = runChild(start);
    if (ending == Ending::ByExit) {
      EXPECT_TRUE(result.exited()) << "ended by signal " << result.signal;
    }
    return result;
  }

  const ScratchFolder folder_{"morvalen-cli"};
  const std::filesystem::path& scratch_ = folder_.path();
};

}  // namespace morvalen::test

#endif
