// SPDX-License-Identifier: Apache-2.0
// What a synthesis worker is to do, as the tool sends it to the worker program: the plug-in to load
// and how to write the results back, and, with --cache, the cache to put in front of it.
#ifndef MORVALEN_TOOLS_WORKERS_TASK_SETTINGS_HPP
#define MORVALEN_TOOLS_WORKERS_TASK_SETTINGS_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "run/piece.hpp"

namespace morvalen::synth {

struct CacheTaskSettings {
  std::string folder;  // as given, relative to the origin
  uint64_t maxSize = 0;
  std::string salt;
  std::optional<std::string> flowPath;
  std::string pluginDigest;               // the plug-in's bytes' digest, as the tool made it
  std::optional<std::string> flowDigest;  // the flow's
  std::string stagingArea;                // absolute
  std::vector<std::string> designs;       // the design names of every instance of the FILEs
  std::vector<std::pair<dev_t, ino_t>> toolStreams;  // the tool's standard output and error
};

struct SynthesisSettings {
  std::string origin;  // the folder the paths given are relative to (absolute)
  std::string plugin;  // absolute
  OutputStyle style = OutputStyle::AsWritten;
  bool strict = false;
  std::optional<CacheTaskSettings> cache;
};

std::string encodeSettings(const SynthesisSettings& settings);
SynthesisSettings decodeSettings(std::string_view bytes);  // throws std::runtime_error

}  // namespace morvalen::synth

#endif
