// SPDX-License-Identifier: Apache-2.0
// Test support: instance descriptions as a user writes them, for the suites that run the tool.
#ifndef MORVALEN_TESTS_INSTANCES_HPP
#define MORVALEN_TESTS_INSTANCES_HPP

#include <string>
#include <vector>

namespace morvalen::test {

// A DDS mixer named `name` (its design: morvalen_NAME_graph, "::" as "_"), which reads
// correctly; `windowSize` as written ("256x" draws a warning).
inline std::string ddsMixer(const std::string& name, const std::string& windowSize = "256") {
  return R"({"instance_name":")" + name +
         R"(","class_name":"tq::morvalen::dds_mixer::DdsMixer","tmpl_params":[)"
         R"({"name":"DataType","value":"cint16"},{"name":"WindowSize","value":")" +
         windowSize + R"("}],"ctor_params":[{"name":"phaseIncr","value":"1024"}]})";
}

// A JSON array of DDS mixers named "top::rx::WORD" for each of `words` (the misbehaving flow acts
// on the words of the design name), one on each line.
inline std::string mixersNamed(const std::vector<std::string>& words) {
  std::string json = "[";
  for (const std::string& word : words) (json += json.size() > 1 ? ",\n" : "") += ddsMixer("top::rx::" + word);
  return json + "]\n";
}

// The FIR decimator example (its design: morvalen_f_graph) with `coefficients` as its "Coeffs"
// text.
inline std::string firDecimator(const std::string& coefficients) {
  return R"({"instance_name":"f","class_name":"tq::morvalen::fir::FirDecimateSym","tmpl_params":[)"
         R"({"name":"DataType","value":"cint16"},{"name":"CoefType","value":"int16"},)"
         R"({"name":"FirLength","value":"36"},{"name":"DecimateFactor","value":"3"},)"
         R"({"name":"Shift","value":"15"},{"name":"RoundMode","value":"0"},)"
         R"({"name":"InputWindowSize","value":"768"},{"name":"CoeffReload","value":"0"},)"
         R"({"name":"InterfaceType","value":"0"}],"ctor_params":[{"name":"Coeffs","value":")" +
         coefficients + R"("}]})";
}

}  // namespace morvalen::test

#endif
