// SPDX-License-Identifier: Apache-2.0
// A file read whole, as bytes.
#ifndef MORVALEN_TESTS_READ_FILE_HPP
#define MORVALEN_TESTS_READ_FILE_HPP

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace morvalen::test {

// The bytes of the file; empty when it cannot be read (a test compares what it expected).
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return std::move(content).str();
}

}  // namespace morvalen::test

#endif
