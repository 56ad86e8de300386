// SPDX-License-Identifier: Apache-2.0
#include "workers/task_settings.hpp"

#include "workers/protocol.hpp"

namespace morvalen::synth {

// Flattens a worker's settings into bytes and rebuilds them from those. No field is named in the
// bytes, so both functions must go through the same fields in the same order and widths. A 0 or 1
// goes ahead of each optional part and a count ahead of each list, telling the reader what
// follows.
std::string encodeSettings(const SynthesisSettings& settings) {
  RecordWriter out;
  out.text(settings.origin);
  out.text(settings.plugin);
  out.number(uint8_t(settings.style));
  out.number(uint8_t{settings.strict});
  out.number(uint8_t{settings.cache.has_value()});
  if (const auto& cache = settings.cache) {
    out.text(cache->folder);
    out.number(cache->maxSize);
    out.text(cache->salt);
    // An empty path and no path stay distinct: the first is a 1 and an empty text, the second just
    // a 0.
    out.number(uint8_t{cache->flowPath.has_value()});
    if (cache->flowPath) out.text(*cache->flowPath);
    out.text(cache->pluginDigest);
    out.number(uint8_t{cache->flowDigest.has_value()});
    if (cache->flowDigest) out.text(*cache->flowDigest);
    out.text(cache->stagingArea);
    out.number(uint64_t{cache->designs.size()});
    for (const std::string& design : cache->designs) out.text(design);
    out.number(uint64_t{cache->toolStreams.size()});
    for (const auto& [device, inode] : cache->toolStreams) {
      out.number(uint64_t{device});
      out.number(uint64_t{inode});
    }
  }
  // Leaves out the first eight bytes of done(), so that the result starts with the origin, which
  // decodeSettings reads first.
  return out.done().substr(sizeof(uint64_t));
}

SynthesisSettings decodeSettings(std::string_view bytes) {
  RecordReader in(bytes);
  SynthesisSettings settings;
  settings.origin = in.text();
  settings.plugin = in.text();
  settings.style = in.choice(OutputStyle::Compact);
  settings.strict = in.number<uint8_t>() != 0;
  if (in.number<uint8_t>() != 0) {
    CacheTaskSettings& cache = settings.cache.emplace();
    cache.folder = in.text();
    cache.maxSize = in.number<uint64_t>();
    cache.salt = in.text();
    if (in.number<uint8_t>() != 0) cache.flowPath = in.text();
    cache.pluginDigest = in.text();
    if (in.number<uint8_t>() != 0) cache.flowDigest = in.text();
    cache.stagingArea = in.text();
    for (auto designs = in.number<uint64_t>(); designs > 0; --designs)
      cache.designs.push_back(in.text());
    for (auto streams = in.number<uint64_t>(); streams > 0; --streams) {
      // Read in a statement of its own: a call's arguments are evaluated in no specified order, so
      // the inode could be taken first.
      const auto device = static_cast<dev_t>(in.number<uint64_t>());
      cache.toolStreams.emplace_back(device, static_cast<ino_t>(in.number<uint64_t>()));
    }
  }
  in.end();
  return settings;
}

}  // namespace morvalen::synth
