// SPDX-License-Identifier: Apache-2.0
#include "descriptions.hpp"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace morvalen::bench {

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Streams the JSON straight into a buffer instead of building a document first. Members come out
// in a fixed order without whitespace, and both parameter lists keep the order the caller gave.
std::string describe(std::string_view instanceName, std::string_view className,
                     const Params& templateParams, const Params& constructorParams) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  // Passing the length explicitly means the view needs no terminating null.
  const auto string = [&writer](std::string_view value) {
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  };
  // Writes one array member of {"name", "value"} objects. An empty list still yields the member
  // with an empty array, so a reader can call GetArray() on it without testing for its presence.
  const auto list = [&](std::string_view member, const Params& params) {
    writer.Key(member.data(), static_cast<rapidjson::SizeType>(member.size()));
    writer.StartArray();
    for (const auto& [name, value] : params) {
      writer.StartObject();
      writer.Key("name");
      string(name);
      writer.Key("value");
      string(value);
      writer.EndObject();
    }
    writer.EndArray();
  };
  writer.StartObject();
  writer.Key("instance_name");
  string(instanceName);
  writer.Key("class_name");
  string(className);
  list("tmpl_params", templateParams);
  list("ctor_params", constructorParams);
  writer.EndObject();
  // Copies the text out by length, since the buffer dies with this call.
  return {text.GetString(), text.GetSize()};
}

// 16-bit coefficients from a fixed linear congruential sequence: the same text on every run.
std::string coefficientText(size_t count) {
  std::string text;
  // The longest value, "-32768", takes six characters and its comma a seventh, so the text never
  // has to grow while it is filled.
  text.reserve(count * 7);
  uint32_t state = 12345;
  for (size_t i = 0; i < count; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, which keeps the sequence well defined and identical
    // on every platform.
    state = state * 1103515245u + 12345u;
    // The upper 16 bits give 0 to 65535, and subtracting 32768 moves that to -32768 to 32767. The
    // first state is 3554416254, whose upper half is 54236, so the text starts with 21468.
    const int32_t coefficient = static_cast<int32_t>((state >> 16) & 0xFFFFu) - 32768;
    // The comma goes before each value but the first, so none trails; a count of 0 gives an empty
    // text.
    if (i != 0) text.push_back(',');
    text.append(std::to_string(coefficient));
  }
  return text;
}

}  // namespace

std::string ddsMixerDescription() {
  return describe("top::mix::dds0", "tq::morvalen::dds_mixer::DdsMixer",
                  {{"DataType", "cint16"},
                   {"WindowSize", "1024"},
                   {"MixerMode", "2"},
                   {"InterfaceType", "1"},
                   {"SSR", "4"}},
                  {{"SamplingRate", "1000"},
                   {"phaseIncr", "268435456"},
                   {"initialPhaseOffset", "0"}});
}

std::string fftStreamDescription() {
  return describe("top::fft0", "tq::morvalen::fft::FftDit1Ch",
                  {{"DataType", "cint16"},
                   {"PointSize", "1024"},
                   {"WindowSize", "1024"},
                   {"Shift", "10"},
                   {"isInverseFFT", "0"},
                   {"InterfaceType", "1"}},
                  {{"CascadeLength", "2"}, {"ParallelPower", "1"}});
}

// "Coeffs" carries half as many values as "FirLength" states: 16 coefficients go with a length of
// 32. Change the two together.
std::string firDecimatorDescription(size_t coefficients) {
  return describe("top::fir0", "tq::morvalen::fir::FirDecimateSym",
                  {{"DataType", "cint16"},
                   {"CoefType", "int16"},
                   {"FirLength", std::to_string(2 * coefficients)},
                   {"Shift", "15"},
                   {"RoundMode", "0"},
                   {"InputWindowSize", "256"},
                   {"DecimateFactor", "2"},
                   {"CoeffReload", "0"},
                   {"InterfaceType", "0"}},
                  {{"Coeffs", coefficientText(coefficients)},
                   {"SamplingRate", "1000"},
                   {"CascadeLength", "1"}});
}

// Everything is a template parameter here, so "ctor_params" is written as an empty array.
std::string matrixMultDescription() {
  return describe("top::mm0", "tq::morvalen::gemm::MatrixMult",
                  {{"DataTypeA", "int16"},
                   {"DataTypeB", "int16"},
                   {"DimA", "64"},
                   {"DimAB", "64"},
                   {"DimB", "64"},
                   {"OrderA", "0"},
                   {"OrderB", "1"},
                   {"OrderOut", "0"},
                   {"CoresUpperBound", "16"},
                   {"CascLengthUpperBound", "4"},
                   {"RunSolver", "1"},
                   {"VK", "2"},
                   {"IK", "2"},
                   {"HK", "2"},
                   {"VSP", "1"},
                   {"ISP", "1"},
                   {"HSP", "1"},
                   {"VTP", "1"},
                   {"ITP", "1"},
                   {"HTP", "1"},
                   {"Shift", "0"},
                   {"RoundMode", "0"}},
                  {});
}

}  // namespace morvalen::bench
