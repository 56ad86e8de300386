// SPDX-License-Identifier: Apache-2.0
// A folder below another, reached part by part with openat and O_NOFOLLOW, so that no symbolic
// link on the way, made before or during the walk, can lead out of it.
#ifndef MORVALEN_TOOLS_SYSTEM_WALK_HPP
#define MORVALEN_TOOLS_SYSTEM_WALK_HPP

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "system/descriptor.hpp"

namespace morvalen::synth {

struct FolderBelow {
  Descriptor folder;    // open when reached
  std::string problem;  // why not: "a/b is a symbolic link", "a/b is not a folder", or errno's text
};

// Opens the folder `path` ('/'-separated parts, none empty; "" is `root` itself, duplicated)
// below the folder `root`, making each missing part (mode 0777, less the umask) when `make`.
FolderBelow openFolderBelow(int root, std::string_view path, bool make);

// Calls `take` with each entry of the folder `folder` but "." and "..", and its status as
// lstat gives it (an entry gone before it could be looked at is passed over). `folder` keeps its
// offset: the listing reads a duplicate of it from the start.
void forEachEntry(
    int folder,
    const std::function<void(const std::string& name, const struct stat& status)>& take);

// `path` split at its last '/': the folder part ("" when none) and the name.
std::pair<std::string_view, std::string_view> splitLast(std::string_view path);

// The process's file mode creation mask, read without changing it (other threads may be
// creating files).
unsigned currentUmask();

}  // namespace morvalen::synth

#endif
