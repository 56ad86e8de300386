// SPDX-License-Identifier: Apache-2.0
// RapidJSON's allocators over malloc return null when memory runs out, and its stacks and
// buffers then write through it. Every document and buffer the tool makes itself uses this
// allocator instead, which throws std::bad_alloc.
#ifndef MORVALEN_TOOLS_TEXT_JSON_MEMORY_HPP
#define MORVALEN_TOOLS_TEXT_JSON_MEMORY_HPP

#include <cstdlib>
#include <new>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>

namespace morvalen::synth {

struct ThrowingAllocator {
  [[maybe_unused]] static const bool kNeedFree = true;  // read by RapidJSON's stack
  void* Malloc(size_t size) {
    if (size == 0) return nullptr;
    if (void* memory = std::malloc(size)) return memory;
    throw std::bad_alloc();
  }
  void* Realloc(void* original, size_t /*originalSize*/, size_t size) {
    if (size == 0) {
      std::free(original);
      return nullptr;
    }
    if (void* memory = std::realloc(original, size)) return memory;
    throw std::bad_alloc();
  }
  static void Free(void* memory) { std::free(memory); }
};

// A document of the tool's own (never one handed to the plug-in, which takes rapidjson::Document).
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>,
                                                rapidjson::MemoryPoolAllocator<ThrowingAllocator>,
                                                ThrowingAllocator>;
using JsonValue = JsonDocument::ValueType;
// A document of the plug-in's value type, whose parse stack reports exhaustion: for what the tool
// parses to hand the block library's reading code.
using DescriptionDocument =
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>, ThrowingAllocator>;
using JsonBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, ThrowingAllocator>;

// The whole text of a JSON string value, NULs included.
inline std::string_view textOf(const rapidjson::Value& value) {
  return {value.GetString(), value.GetStringLength()};
}

}  // namespace morvalen::synth

#endif
