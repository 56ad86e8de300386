// SPDX-License-Identifier: Apache-2.0
#include "input/numbers.hpp"

#include <rapidjson/memorystream.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <rapidjson/reader.h>

#include "input/input.hpp"
#include "text/json_memory.hpp"

namespace morvalen::synth {
namespace {

// The document's own handler, with every number converted here from its text.
template <class Document>
struct NumberKeeper : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NumberKeeper<Document>> {
  Document& document;
  NumberTexts* numbers;

  NumberKeeper(Document& d, NumberTexts* n) : document(d), numbers(n) {}

  bool Null() { return document.Null(); }
  bool Bool(bool b) { return document.Bool(b); }
  bool String(const char* s, rapidjson::SizeType n, bool copy) { return document.String(s, n, copy); }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return document.Key(s, n, copy); }
  bool StartObject() { return document.StartObject(); }
  bool EndObject(rapidjson::SizeType n) { return document.EndObject(n); }
  bool StartArray() { return document.StartArray(); }
  bool EndArray(rapidjson::SizeType n) { return document.EndArray(n); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view written(text, length);
    if (numbers != nullptr) numbers->push_back(written);
    if (written.find_first_of(".eE") == std::string_view::npos && written != "-0") {
      int64_t signedValue = 0;
      if (std::from_chars(text, text + length, signedValue).ec == std::errc())
        return document.Int64(signedValue);
      uint64_t unsignedValue = 0;
      if (std::from_chars(text, text + length, unsignedValue).ec == std::errc())
        return document.Uint64(unsignedValue);
    }
    // Not NUL-terminated in place; strtod takes the nearest double, or an infinity.
    return document.Double(std::strtod(std::string(written).c_str(), nullptr));
  }
};

constexpr unsigned kFlags = kReparseFlags | rapidjson::kParseNumbersAsStringsFlag;

template <unsigned Flags, class Stream, class Document>
void parseWith(Stream& stream, Document& document, NumberTexts* numbers) {
  NumberKeeper<Document> keeper(document, numbers);
  rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator> reader;
  bool parsed = false;
  auto generate = [&](Document&) {
    parsed = !reader.template Parse<Flags>(stream, keeper).IsError();
    return parsed;
  };
  document.Populate(generate);
  if (!parsed) throw std::logic_error("an instance read once did not parse again");
}

}  // namespace

template <class Document>
void parseInstanceInPlace(char* text, Document& document, NumberTexts* numbers) {
  rapidjson::InsituStringStream stream(text);
  parseWith<kFlags | rapidjson::kParseInsituFlag>(stream, document, numbers);
}

template <class Document>
void parseInstance(std::string_view text, Document& document, NumberTexts* numbers) {
  rapidjson::MemoryStream bytes(text.data(), text.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(bytes);
  parseWith<kFlags>(stream, document, numbers);
}

template void parseInstanceInPlace(char*, rapidjson::Document&, NumberTexts*);
template void parseInstance(std::string_view, rapidjson::Document&, NumberTexts*);
template void parseInstance(std::string_view, JsonDocument&, NumberTexts*);
template void parseInstance(std::string_view, DescriptionDocument&, NumberTexts*);

}  // namespace morvalen::synth
