// SPDX-License-Identifier: Apache-2.0
// The benchmark's libmorvalen.so: it does no work and answers 0 at once, so that a measured call
// costs what the plug-in costs and nothing else.
#include <morvalen/flow.h>

MORVALEN_FLOW_API int32_t morvalenFlow(rapidjson::Document* /*design*/, int32_t /*mode*/) {
  return MORVALEN_FLOW_OK;
}
