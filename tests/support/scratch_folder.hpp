// SPDX-License-Identifier: Apache-2.0
// A fresh folder of a test's own below the temporary folder ($TMPDIR), removed with everything
// in it when the test is done.
#ifndef MORVALEN_TESTS_SCRATCH_FOLDER_HPP
#define MORVALEN_TESTS_SCRATCH_FOLDER_HPP

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen::test {

class ScratchFolder {
 public:
  // The folder's name starts with `prefix`; throws when it cannot be made.
  explicit ScratchFolder(std::string_view prefix = "morvalen-test");
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // Removes the folder, also where a test left a subfolder without write permission.
  ~ScratchFolder();

  const std::filesystem::path& path() const { return path_; }
  // A path below the folder, as text.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  // Writes `content` to `name` (relative to the folder); its full path. Throws when it cannot.
  std::filesystem::path write(const std::filesystem::path& name, std::string_view content) const;

  // The names in `folder` (relative to this one), sorted; none when it is no folder.
  std::vector<std::string> filesIn(const std::filesystem::path& folder = ".") const;

 private:
  std::filesystem::path path_;
};

}  // namespace morvalen::test

#endif
