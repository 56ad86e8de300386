// Where the extended descriptions go: standard output, or a file that appears whole or not at
// all.
#ifndef MORVALEN_TOOLS_OUTPUT_FILE_HPP
#define MORVALEN_TOOLS_OUTPUT_FILE_HPP

#include <string>
#include <string_view>

namespace morvalen::synth {

// A temporary file beside `path`, created at once (so an unwritable destination shows before
// any work is done) and renamed over `path` by commit(). Left uncommitted, it is removed.
class OutputFile {
 public:
  // Throws std::runtime_error naming the path and the system's message.
  explicit OutputFile(const std::string& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes `bytes`, flushes them to disk and renames the file into place; throws as above.
  void commit(std::string_view bytes);

 private:
  std::string path_;      // as the user gave it, for messages
  std::string target_;    // absolute
  std::string tempPath_;  // empty once renamed
  int fd_ = -1;
};

// Writes `bytes` to standard output; throws std::runtime_error when they could not be written.
void writeStandardOutput(std::string_view bytes);

}  // namespace morvalen::synth

#endif
