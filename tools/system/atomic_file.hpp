// SPDX-License-Identifier: Apache-2.0
// A file written through a temporary beside it and renamed over its name, so that a reader sees
// the old file or the whole new one, never a part: the one such write the rooms share.
#ifndef MORVALEN_TOOLS_SYSTEM_ATOMIC_FILE_HPP
#define MORVALEN_TOOLS_SYSTEM_ATOMIC_FILE_HPP

#include <sys/types.h>

#include <string>
#include <string_view>

#include "system/descriptor.hpp"

namespace morvalen::synth {

class AtomicFile {
 public:
  // Creates `temporary` (a name no other writer picks) in the folder `at`, exclusively and with
  // `mode` less the umask, to become `name` there. A `temporary` ending in "XXXXXX" has them
  // replaced by letters and digits until the name is free, as mkstemp does. error() tells
  // whether it could be.
  AtomicFile(int at, std::string name, std::string temporary, mode_t mode = 0666);
  ~AtomicFile();  // removes the temporary unless renamed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  int fd() const { return file_.get(); }
  int error() const { return error_; }                         // errno of the creation, or 0
  const std::string& temporary() const { return temporary_; }  // as made, relative to `at`

  // close and rename: answers errno, or 0; on failure the temporary is removed.
  int commit(bool durable);
  // Flushes the bytes to disk first when `durable` (a crash then leaves the old file or the new
  // one), then closes (NFS reports late write errors there). Answers errno, or 0.
  int close(bool durable);
  // Renames the closed temporary over the name: the one step a writer of several files does for
  // each at the end. Answers errno, or 0.
  int rename();

 private:
  int at_;
  std::string name_;
  std::string temporary_;
  Descriptor file_;
  int error_ = 0;
  bool renamed_ = false;
};

// `bytes` as the file `name` in the folder `at`, through AtomicFile. Answers errno, or 0.
int replaceFile(int at, const std::string& name, const std::string& temporary,
                std::string_view bytes, bool durable);

}  // namespace morvalen::synth

#endif
