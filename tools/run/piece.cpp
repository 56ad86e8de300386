// SPDX-License-Identifier: Apache-2.0
#include "run/piece.hpp"

#include <rapidjson/prettywriter.h>
#include <rapidjson/writer.h>

namespace morvalen::synth {
namespace {

// A writer's output stream over the tool's string.
struct StringSink {
  using Ch = char;
  // A reference, so output lands directly in the caller's string, after what it already holds.
  std::string& text;
  void Put(char c) { text.push_back(c); }
  void Flush() {}
};

// Writes a value through `writer`, each number read from the input as its text.
template <class Writer>
class AsRead {
 public:
  AsRead(Writer& writer, const NumberTexts& numbers) : writer_(writer), numbers_(numbers) {}

  // Walks the value depth first and passes `fromInput` down unchanged, so everything nested in a
  // member counts as read or added together with it.
  void value(const rapidjson::Value& value, bool fromInput) {
    if (value.IsObject()) {
      writer_.StartObject();
      for (const auto& member : value.GetObject()) {
        writer_.Key(member.name.GetString(), member.name.GetStringLength());
        this->value(member.value, fromInput);
      }
      writer_.EndObject(value.MemberCount());
    } else if (value.IsArray()) {
      writer_.StartArray();
      for (const rapidjson::Value& element : value.GetArray()) this->value(element, fromInput);
      writer_.EndArray(value.Size());
    } else if (value.IsNumber() && fromInput && next_ < numbers_.size()) {
      // The texts are used up in document order, so the walk must meet the input's numbers in the
      // order they were read. With the texts "1.50" and "2", {"a":1.5,"b":[2]} is written with
      // 1.50 and 2.
      const std::string_view text = numbers_[next_++];
      writer_.RawValue(text.data(), text.size(), rapidjson::kNumberType);
    } else {
      // Strings, booleans and nulls come here, as do numbers added after parsing, which have no
      // text and must not use one up.
      value.Accept(writer_);
    }
  }

  void object(const rapidjson::Value& description, rapidjson::SizeType parsed) {
    writer_.StartObject();
    rapidjson::SizeType at = 0;
    for (const auto& member : description.GetObject()) {
      writer_.Key(member.name.GetString(), member.name.GetStringLength());
      // Only top-level members are counted: with `parsed` 2 and three members, the first two take
      // their number texts and the third is written from its value.
      value(member.value, at++ < parsed);
    }
    writer_.EndObject(description.MemberCount());
  }

 private:
  Writer& writer_;
  const NumberTexts& numbers_;
  size_t next_ = 0;
};

}  // namespace

void appendMembers(const rapidjson::Value& description, rapidjson::SizeType first,
                   std::string& piece) {
  StringSink sink{piece};
  // `first` must not exceed the member count, because the loop stops only on reaching the end
  // exactly.
  for (auto member = description.MemberBegin() + first; member != description.MemberEnd();
       ++member) {
    // The comma depends on the place in the object, not in this loop: from member 2 on, each piece
    // starts with a comma and can follow the input's own members.
    if (member != description.MemberBegin()) sink.Put(',');
    // A writer holds one root value, so the name and the value each get a new one and the colon is
    // put by hand.
    rapidjson::Writer<StringSink> writer(sink);
    writer.String(member->name.GetString(), member->name.GetStringLength());
    sink.Put(':');
    rapidjson::Writer<StringSink> valueWriter(sink);
    member->value.Accept(valueWriter);
  }
}

const std::vector<OutputFormat>& outputFormats() {
  // Built once, on the first call, and never changed, so the references outputFormat returns stay
  // valid.
  static const std::vector<OutputFormat> formats = {
      {.style = OutputStyle::AsWritten,
       .option = {},
       .help = {},
       .spliced = true,
       .indented = false},
      {.style = OutputStyle::Pretty,
       .option = "pretty",
       .help = "write every description re-serialised, indented",
       .spliced = false,
       .indented = true},
      {.style = OutputStyle::Compact,
       .option = "compact",
       .help = "write every description re-serialised, on one line",
       .spliced = false,
       .indented = false},
  };
  return formats;
}

const OutputFormat& outputFormat(OutputStyle style) {
  for (const OutputFormat& format : outputFormats())
    if (format.style == style) return format;
  // A style without a row falls back to the first one, so the default has to stay in front.
  return outputFormats().front();
}

void OutputFormat::appendPiece(const rapidjson::Value& description, rapidjson::SizeType parsed,
                               const NumberTexts& numbers, bool synthesised,
                               std::string& piece) const {
  // A spliced instance that was not synthesised leaves `piece` untouched.
  if (!spliced)
    appendWhole(description, parsed, numbers, style, piece);
  else if (synthesised)
    appendMembers(description, parsed, piece);
}

void appendWhole(const rapidjson::Value& description, rapidjson::SizeType parsed,
                 const NumberTexts& numbers, OutputStyle style, std::string& piece) {
  StringSink sink{piece};
  // The two writers are different types, so each branch makes its own AsRead, starting again at
  // the first number text.
  if (outputFormat(style).indented) {
    rapidjson::PrettyWriter<StringSink> writer(sink);
    writer.SetIndent(' ', 2);
    AsRead(writer, numbers).object(description, parsed);
  } else {
    rapidjson::Writer<StringSink> writer(sink);
    AsRead(writer, numbers).object(description, parsed);
  }
}

}  // namespace morvalen::synth
