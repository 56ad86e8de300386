// SPDX-License-Identifier: Apache-2.0
// The plug-in's registry of IP-block classes.
#ifndef MORVALEN_REGISTRY_H
#define MORVALEN_REGISTRY_H

#include <map>
#include <string>

#include <morvalen/export.h>

// Enters one row per supported IP-block class into the host's map: the fully qualified class
// name (e.g. "tq::morvalen::fir::FirDecimateSym") maps to the name of the exported entry point
// that synthesises it ("morvalenFirDecimateSym"). Rows already present are overwritten, other
// keys are left alone; calling it again gives the same map. The library keeps no copy.
// Throws only std::bad_alloc (rows entered before it stay). The map and its strings cross the
// boundary, so host and plug-in must share one C++ standard library. The host must not use the
// map from another thread during the call.
MORVALEN_IP_API void register_morvalen_apis(std::map<std::string, std::string>& apis);

// The type of register_morvalen_apis, for a host that looks it up with dlsym.
using MorvalenRegisterApis = void (*)(std::map<std::string, std::string>&);

#endif
