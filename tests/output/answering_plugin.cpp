// SPDX-License-Identifier: Apache-2.0
// Another plug-in, as --plugin may name one: it registers two classes of the tables the tool
// knows, and its entry points answer without reading. The stand-in flow is linked, as a
// plug-in's flow is, so the tool finds its failure reason (empty: the flow is never called).
#include <map>
#include <string>

#include <rapidjson/document.h>

#include <morvalen/export.h>
#include <morvalen/flow.h>

MORVALEN_IP_API void register_morvalen_apis(std::map<std::string, std::string>& apis) {
  apis["tq::morvalen::dds_mixer::DdsMixer"] = "answersSeven";
  apis["tq::morvalen::fft::FftDit1Ch"] = "refusesAll";
  apis["tq::morvalen::gemm::MatrixMult"] = "missingEntryPoint";
}

MORVALEN_IP_API int answersSeven(rapidjson::Document&) { return 7; }

MORVALEN_IP_API int refusesAll(rapidjson::Document&) {
  // Keeps the flow's library needed, as a plug-in that calls it does.
  return morvalenFlowTakeFailure() == nullptr ? 2 : 1;
}
