// SPDX-License-Identifier: Apache-2.0
// Where the extended descriptions go: standard output, a device or FIFO written directly, or a
// regular file replaced whole, never half-written, keeping its mode and owner.
#ifndef MORVALEN_TOOLS_OUTPUT_FILE_HPP
#define MORVALEN_TOOLS_OUTPUT_FILE_HPP

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace morvalen::synth {

class Output {
 public:
  // Standard output for nothing or "-". A named destination is resolved at once, to an absolute
  // path (the synthesis may change the working directory), following symbolic links to the
  // file they name; a folder, or a place where no file can be made, throws std::runtime_error
  // "cannot write PATH: why" before any work is done.
  explicit Output(const std::optional<std::string>& path);
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();  // removes a temporary file not committed

  // Creates the temporary file beside a regular destination (registered for the signal
  // handlers) or opens a device or FIFO. Throws as above.
  void open();
  // Buffered; throws as above on any write error.
  void write(std::string_view bytes);
  // Writes what is buffered, then, for a regular destination, flushes the file to disk and
  // renames it into place. Throws as above; the old file is then left as it was.
  void commit();
  // open, write and commit, for a text made whole before it is written.
  void writeWhole(std::string_view text) {
    open();
    write(text);
    commit();
  }

  // Whether both write to standard output, or both replace one file: the later would undo the
  // earlier.
  bool collidesWith(const Output& other) const;

 private:
  enum class Kind { StandardOutput, Replace, Direct };

  [[noreturn]] void fail(int error) const;
  void flush();

  Kind kind_ = Kind::StandardOutput;
  std::string shown_;   // the name as given, for messages
  std::string target_;  // absolute; for Replace the file itself, links resolved
  std::optional<struct stat> existing_;  // a regular file being replaced
  std::string temporary_;                // empty unless created and not yet renamed
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace morvalen::synth

#endif
