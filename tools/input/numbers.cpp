// SPDX-License-Identifier: Apache-2.0
#include "input/numbers.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <rapidjson/reader.h>

#include "text/json_memory.hpp"

namespace morvalen::synth {
namespace {

// The document's own handler, with every number converted here from its text as written.
template <class Document>
struct NumberKeeper : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NumberKeeper<Document>> {
  Document& document;
  // May be null, when the caller wants no list; otherwise it gets the number texts in document
  // order.
  NumberTexts* numbers;
  // Start of the buffer being parsed, the base that turns a token's pointer into an offset.
  const char* copy;
  const InstanceSource& source;

  NumberKeeper(Document& d, NumberTexts* n, const char* c, const InstanceSource& s)
      : document(d), numbers(n), copy(c), source(s) {}

  // Events other than numbers go to the document unchanged.
  bool Null() { return document.Null(); }
  bool Bool(bool b) { return document.Bool(b); }
  bool String(const char* s, rapidjson::SizeType n, bool c) { return document.String(s, n, c); }
  bool Key(const char* s, rapidjson::SizeType n, bool c) { return document.Key(s, n, c); }
  bool StartObject() { return document.StartObject(); }
  bool EndObject(rapidjson::SizeType n) { return document.EndObject(n); }
  bool StartArray() { return document.StartArray(); }
  bool EndArray(rapidjson::SizeType n) { return document.EndArray(n); }

  // The text as written: the long number the parser was served a stand-in for, if it is one.
  std::string_view written(const char* text, rapidjson::SizeType length) const {
    if (!source.longNumbers.empty()) {
      // With an instance at file offset 100, a number 7 bytes into the copy gives 107, comparable
      // with LongNumber::at. The binary search relies on longNumbers being in file order.
      const size_t at = source.at + static_cast<size_t>(text - copy);
      const auto found = std::lower_bound(
          source.longNumbers.begin(), source.longNumbers.end(), at,
          [](const LongNumber& number, size_t offset) { return number.at < offset; });
      // The search may land on a later long number, so only an exact offset counts.
      if (found != source.longNumbers.end() && found->at == at) return found->text;
    }
    return {text, length};
  }

  // kParseNumbersAsStringsFlag makes the reader call this with the token's text instead of a
  // converted value.
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view number = written(text, length);
    if (numbers != nullptr) numbers->push_back(number);
    // "-0" goes to strtod because an integer would lose its sign.
    if (number.find_first_of(".eE") == std::string_view::npos && number != "-0") {
      const char* end = number.data() + number.size();
      int64_t signedValue = 0;
      // 9223372036854775808 overflows here and is kept as unsigned; 18446744073709551616 overflows
      // both and becomes a double.
      if (std::from_chars(number.data(), end, signedValue).ec == std::errc())
        return document.Int64(signedValue);
      uint64_t unsignedValue = 0;
      if (std::from_chars(number.data(), end, unsignedValue).ec == std::errc())
        return document.Uint64(unsignedValue);
    }
    // Not NUL-terminated in place; strtod takes the nearest double, or an infinity.
    return document.Double(std::strtod(std::string(number).c_str(), nullptr));
  }
};

// Parsing in situ hands RawNumber pointers into the copy itself, which the subtraction in
// written() depends on.
constexpr unsigned kFlags =
    kReparseFlags | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseInsituFlag;

}  // namespace

InstanceSource sourceOf(const ScannedFile& file, const InstanceText& instance) {
  // The list covers the whole file, so its users must select by offset.
  return {file.textOf(instance), instance.begin, file.longNumbers};
}

// Overwrites `copy`, which must hold source.text followed by a NUL. Decoded strings stay in it, so
// it must outlive the document's use. A long number 1e309 is masked as 0.000, then restored by the
// keeper.
template <class Document>
void parseInstanceInPlace(char* copy, const InstanceSource& source, Document& document,
                          NumberTexts* numbers) {
  // Where the parser would refuse a long number, it is served the stand-in the scanner was.
  for (const LongNumber& number : source.longNumbers)
    if (number.at >= source.at && number.at < source.at + source.text.size())
      maskLongNumber(copy + (number.at - source.at), number.text.size());
  NumberKeeper<Document> keeper(document, numbers, copy, source);
  rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator> reader;
  rapidjson::InsituStringStream stream(copy);
  bool parsed = false;
  auto generate = [&](Document&) {
    parsed = !reader.template Parse<kFlags>(stream, keeper).IsError();
    return parsed;
  };
  // Populate takes the root value off the document's stack only when generate returns true.
  document.Populate(generate);
  if (!parsed) throw std::logic_error("an instance read once did not parse again");
}

template <class Document>
void parseInstance(const InstanceSource& source, std::string& buffer, Document& document,
                   NumberTexts* numbers) {
  // Refilling the buffer invalidates strings of a document parsed from it earlier.
  buffer.assign(source.text);
  parseInstanceInPlace(buffer.data(), source, document, numbers);
}

// The template bodies are visible only here, so another document type needs its own instantiation.
template void parseInstanceInPlace(char*, const InstanceSource&, rapidjson::Document&, NumberTexts*);
template void parseInstance(const InstanceSource&, std::string&, rapidjson::Document&,
                            NumberTexts*);
template void parseInstance(const InstanceSource&, std::string&, JsonDocument&, NumberTexts*);
template void parseInstance(const InstanceSource&, std::string&, DescriptionDocument&,
                            NumberTexts*);

}  // namespace morvalen::synth
