// SPDX-License-Identifier: Apache-2.0
#include "store/posix.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include <unistd.h>

namespace morvalen::synth::store {

std::string errorText(int error) { return std::strerror(error); }

std::string temporaryName() {
  static std::atomic<unsigned long> counter{0};
  char host[HOST_NAME_MAX + 1] = {};
  // One byte is held back and stays zero, as gethostname may leave a cut name without its end. A
  // failure leaves the host part empty.
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::string name(kTemporaryPrefix);
  for (const char* c = host; *c != '\0'; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                       (*c >= '0' && *c <= '9') || *c == '.' || *c == '-';
    // Replacing the rest keeps '/' out, so the result stays one file name.
    name += plain ? *c : '_';
  }
  // The atomic counter separates threads of one process.
  name += '-' + std::to_string(::getpid()) + '-' + std::to_string(++counter);
  return name;
}

}  // namespace morvalen::synth::store
