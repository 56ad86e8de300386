// SPDX-License-Identifier: Apache-2.0
// One place the tool writes to: standard output, a device or FIFO written directly, or a
// regular file replaced whole, never half-written, keeping its mode and owner.
#ifndef MORVALEN_TOOLS_OUTPUT_DESTINATION_HPP
#define MORVALEN_TOOLS_OUTPUT_DESTINATION_HPP

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "system/atomic_file.hpp"

namespace morvalen::synth {

class Destination {
 public:
  // Standard output for nothing or "-", and for a name of the file standard output is open on
  // (so that `-o /dev/stdout >> log` appends as the shell asked). A named destination is
  // resolved at once, to an absolute path (what it names cannot change during the run),
  // following symbolic links to the file they name; a folder, or a place where no file can be
  // made, throws std::runtime_error "cannot write PATH: why" before any work is done.
  // `standardOutputClosed`: the tool started with it closed; writing it is then an error.
  Destination(const std::optional<std::string>& path, bool standardOutputClosed);
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;
  ~Destination();  // removes a temporary file not committed

  // Creates the temporary file beside a regular destination (registered for the signal
  // handlers) or opens a device or FIFO. Throws as above.
  void open();
  // Buffered; throws as above on any write error.
  void write(std::string_view bytes);
  // Writes what is buffered and, for a regular destination, flushes the file to disk: all that
  // can fail before the rename. Throws as above.
  void finish();
  // Renames a finished regular destination into place; call with the ending signals blocked.
  void rename();
  // open, write, finish and rename, for a text made whole before it is written.
  void writeWhole(std::string_view text);

  // The file it writes, when it is one: device and inode, or the normalised absolute path of a
  // file not there yet. Standard output is the file it is open on, if any.
  struct Identity {
    bool standardOutput = false;
    std::optional<std::pair<dev_t, ino_t>> node;
    std::string path;
    bool sameAs(const Identity& other) const;
  };
  const Identity& identity() const { return identity_; }
  // Whether it replaces a regular file that is there.
  bool replaces() const { return kind_ == Kind::Replace && existing_.has_value(); }
  const std::string& shownName() const { return shown_; }

 private:
  enum class Kind { StandardOutput, Replace, Direct };

  [[noreturn]] void fail(int error) const;
  void flush();
  int fd() const;  // what is written: the temporary, a device or standard output

  Kind kind_ = Kind::StandardOutput;
  bool closed_ = false;                  // standard output, closed at the start
  std::string shown_;                    // the name as given, for messages
  std::string target_;                   // absolute; for Replace the file itself, links resolved
  std::optional<struct stat> existing_;  // a regular file being replaced
  std::optional<AtomicFile> file_;       // the temporary, until renamed
  int temporarySlot_ = -1;
  int fd_ = -1;  // standard output, a device or a FIFO
  std::string buffer_;
  Identity identity_;
};

// The identity of an input FILE ("-": standard input's file), to refuse writing over it.
Destination::Identity inputIdentity(const std::string& path);

}  // namespace morvalen::synth

#endif
