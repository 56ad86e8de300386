// SPDX-License-Identifier: Apache-2.0
// JSON text in and out for the tests: parsing that refuses bad text, compact serialisation.
#ifndef MORVALEN_TESTS_JSON_HPP
#define MORVALEN_TESTS_JSON_HPP

#include <stdexcept>
#include <string>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace morvalen::test {

// Throws on text that is not JSON, naming it: a test that parses what it expects to be JSON
// fails there.
inline rapidjson::Document parse(std::string_view json) {
  rapidjson::Document document;
  document.Parse(json.data(), json.size());
  if (document.HasParseError()) throw std::runtime_error("not JSON: " + std::string(json));
  return document;
}

inline std::string serialise(const rapidjson::Value& value) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  value.Accept(writer);
  return {text.GetString(), text.GetSize()};
}

}  // namespace morvalen::test

#endif
