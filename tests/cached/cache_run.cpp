// SPDX-License-Identifier: Apache-2.0
#include "cache_run.hpp"

#include <algorithm>

namespace morvalen::test {

std::string withoutSummary(const std::string& err) {
  // The search starts at the second last character, so a closing newline is passed over and the
  // one found ends the line before the summary. For "a\nb\n" it starts at 2 and finds 1, which
  // keeps "a\n"; a single line leaves nothing.
  const size_t last = err.rfind('\n', err.size() < 2 ? 0 : err.size() - 2);
  return last == std::string::npos ? std::string() : withoutCacheNotes(err.substr(0, last + 1));
}

std::string withoutCacheNotes(const std::string& err) {
  std::string kept;
  for (size_t at = 0; at < err.size();) {
    // At a last line without a newline, find gives npos, which min cuts to the size; that line
    // still gets a newline in the result.
    const size_t end = std::min(err.find('\n', at), err.size());
    std::string line = err.substr(at, end - at);
    at = end + 1;
    if (line.ends_with(": synthesised for the first time") ||
        line.find(": synthesised again: ") != std::string::npos)
      continue;
    // Only the note is cut out, so the rest of the line still compares equal to that of a run
    // without the cache.
    if (const size_t note = line.find(", from the cache"); note != std::string::npos)
      line.erase(note, std::string_view(", from the cache").size());
    (kept += line) += '\n';
  }
  return kept;
}

std::string summaryOf(const std::string& err) {
  const size_t last = err.rfind('\n', err.size() < 2 ? 0 : err.size() - 2);
  return last == std::string::npos ? err : err.substr(last + 1);
}

Snapshot CacheRun::runInWork(const std::vector<std::string>& args) const {
  fs::remove_all(scratch_ / "work");
  fs::create_directory(scratch_ / "work");
  std::vector<std::string> words = {"-C", "work"};
  words.insert(words.end(), args.begin(), args.end());
  Snapshot snapshot;
  snapshot.run = run(words);
  snapshot.files = filesBelow("work");
  return snapshot;
}

Finished CacheRun::runWith(const std::vector<std::string>& args,
                           const std::function<void()>& inChild) const {
  return finish(start(args, inChild));
}

std::map<std::string, std::string> CacheRun::filesBelow(const fs::path& folder) const {
  std::map<std::string, std::string> files;
  // Folders are listed too, with a fixed text as content, so an empty folder left behind also
  // shows as a difference.
  for (const auto& entry : fs::recursive_directory_iterator(scratch_ / folder))
    if (entry.path().filename() != ".morvalen-history")  // the tool's, in the run's folder
      files[fs::relative(entry.path(), scratch_ / folder).string()] =
          entry.is_regular_file() ? slurp(entry.path()) : "(not a regular file)";
  return files;
}

std::vector<std::string> CacheRun::calledSince(size_t from) const {
  std::vector<std::string> names;
  const auto logged = calls();
  for (size_t i = from; i < logged.size(); ++i) names.push_back(logged[i].at(0));
  // Sorted, since workers running at once may log their calls in any order.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<fs::path> CacheRun::entriesOf(const fs::path& folder) const {
  std::vector<fs::path> entries;
  // Files directly in the cache folder and names starting with a dot are not counted as entries.
  for (const auto& entry : fs::recursive_directory_iterator(scratch_ / folder))
    if (entry.is_regular_file() && entry.path().parent_path() != scratch_ / folder &&
        !entry.path().filename().string().starts_with("."))
      entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string designNameOf(const std::string& instanceName) {
  std::string name = "morvalen_";
  for (size_t at = 0; at < instanceName.size(); ++at) {
    // At the last character compare sees just one character, so it cannot match or run past the
    // end.
    const bool separator = instanceName.compare(at, 2, "::") == 0;
    name += separator ? '_' : instanceName[at];
    // Steps over the second colon, so "a::b" gives "a_b".
    at += separator ? 1 : 0;
  }
  return name += "_graph";
}

}  // namespace morvalen::test
