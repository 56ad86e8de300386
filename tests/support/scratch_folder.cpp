// SPDX-License-Identifier: Apache-2.0
#include "scratch_folder.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace morvalen::test {

namespace fs = std::filesystem;

// mkdtemp makes the folder and fills in the six X's in place, so `pattern` must be a writable
// string and holds the real name only afterwards. Two tests with the same prefix get different
// folders.
ScratchFolder::ScratchFolder(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "cannot make " + pattern);
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The top folder comes first, since the walk below cannot open it without read permission.
  // Errors go to `ignored`, as a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto entry = fs::recursive_directory_iterator(path_, ignored);
       entry != fs::recursive_directory_iterator(); entry.increment(ignored)) {
    // Permissions are added before the increment descends into the folder. Links are skipped
    // because fs::permissions follows them and would change a target outside.
    if (entry->is_directory(ignored) && !entry->is_symlink(ignored))
      fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

fs::path ScratchFolder::write(const fs::path& name, std::string_view content) const {
  const fs::path file = path_ / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so a write that fails only then is still seen by the check below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

std::vector<std::string> ScratchFolder::filesIn(const fs::path& folder) const {
  std::vector<std::string> names;
  std::error_code notAFolder;
  for (const auto& entry : fs::directory_iterator(path_ / folder, notAFolder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace morvalen::test
