// SPDX-License-Identifier: Apache-2.0
// A fake "real" synthesis flow, for the packaging stage: installed in the stand-in's place, it is
// the one the plug-in must call. It appends each design's name to real-flow.log in the current
// folder and answers 0; it writes no design file.
#include <fstream>

#include <morvalen/flow.h>

MORVALEN_FLOW_API int32_t morvalenFlow(rapidjson::Document* design, int32_t /*mode*/) {
  if (design == nullptr || !design->IsObject()) return MORVALEN_FLOW_BAD_ENVELOPE;
  const auto name = design->FindMember("Design-Name");
  if (name == design->MemberEnd() || !name->value.IsString()) return MORVALEN_FLOW_BAD_ENVELOPE;
  std::ofstream log("real-flow.log", std::ios::app);
  log << name->value.GetString() << '\n';
  return log ? MORVALEN_FLOW_OK : MORVALEN_FLOW_IO_ERROR;
}
