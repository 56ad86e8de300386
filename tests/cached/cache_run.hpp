// SPDX-License-Identifier: Apache-2.0
// Runs of morvalen-synth with the cache, each in a fresh folder "work" below the scratch folder
// (-C work), compared by what they leave: standard output, the message lines, and every file
// below "work" (design files, the flow's other files, morvalen-logs/, anything left behind).
#ifndef MORVALEN_TESTS_CACHE_RUNS_CACHE_RUN_HPP
#define MORVALEN_TESTS_CACHE_RUNS_CACHE_RUN_HPP

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tool_process.hpp"

namespace morvalen::test {

inline const std::string kPlugin = MORVALEN_MISBEHAVING_PLUGIN;

struct Snapshot {
  Finished run;
  std::map<std::string, std::string> files;  // below "work", by path
};

// The message lines but the last (the run's summary), as a run without the cache prints them
// (withoutCacheNotes), and the last.
std::string withoutSummary(const std::string& err);
// The lines without what only the cache says: why an instance was synthesised again, and that
// a result came from the cache.
std::string withoutCacheNotes(const std::string& err);
std::string summaryOf(const std::string& err);

class CacheRun : public ToolTest {
 protected:
  // Runs the tool with "-C work" and `args` in a fresh "work".
  Snapshot runInWork(const std::vector<std::string>& args) const;
  // Runs the tool with `args` in the scratch folder, `inChild` done first in its process (a limit
  // or a umask set).
  Finished runWith(const std::vector<std::string>& args,
                   const std::function<void()>& inChild) const;
  // Every regular file below the scratch folder's `folder`, by path relative to it.
  std::map<std::string, std::string> filesBelow(const fs::path& folder) const;
  // The design names of the flow's calls logged from the `from`-th on.
  std::vector<std::string> calledSince(size_t from) const;
  // The entries of the cache folder `folder` below the scratch folder.
  std::vector<fs::path> entriesOf(const fs::path& folder) const;
};

// What the plug-in makes a design name of: "top::rx::files2" gives
// "morvalen_top_rx_files2_graph".
std::string designNameOf(const std::string& instanceName);

}  // namespace morvalen::test

#endif
