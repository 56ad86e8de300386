// SPDX-License-Identifier: Apache-2.0
// The registry: one row per IP-block class of the list, class name to entry-point name.
#include <morvalen/registry.h>

#include "common/catalogue.hpp"

MORVALEN_IP_API void register_morvalen_apis(std::map<std::string, std::string>& apis) {
  for (const morvalen::CatalogueEntry& entry : morvalen::catalogue())
    apis[std::string(entry.className)] = entry.entryPoint;
}
