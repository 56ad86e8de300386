// SPDX-License-Identifier: Apache-2.0
// A file read and written whole, as bytes.
#ifndef MORVALEN_TESTS_READ_FILE_HPP
#define MORVALEN_TESTS_READ_FILE_HPP

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvalen::test {

// The bytes of the file; empty when it cannot be read (a test compares what it expected).
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return std::move(content).str();
}

// The file's lines, each cut at its tabs, as the flows' call logs are written; none when it
// cannot be read.
inline std::vector<std::vector<std::string>> tabSeparatedLines(const std::filesystem::path& path) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream text(slurp(path));
  for (std::string line; std::getline(text, line);) {
    std::vector<std::string> fields;
    std::istringstream cut(line);
    for (std::string field; std::getline(cut, field, '\t');) fields.push_back(field);
    lines.push_back(std::move(fields));
  }
  return lines;
}

// Writes `bytes` as the whole file, made or truncated; throws when it cannot.
inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace morvalen::test

#endif
