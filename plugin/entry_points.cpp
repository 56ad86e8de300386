// SPDX-License-Identifier: Apache-2.0
// The exported entry points, one per row of the list, each running its block's recipe.
#include <morvalen/flow.h>
#include <morvalen/ip_blocks.h>

#include "common/catalogue.hpp"
#include "common/design_document.hpp"
#include "common/synth_info.hpp"

namespace morvalen {
namespace {

// Read, fix, build, run the flow, write back. The design document is a local, released on every
// path, also when a conversion error passes through; the description changes only on success.
int synthesise(rapidjson::Document& description, const BlockRecipe& recipe) {
  DesignDocument design;
  const std::optional<std::string> designName = recipe.designFrom(description, design.get(), nullptr);
  if (!designName) return MORVALEN_IP_FAILED;
  if (morvalenFlow(&design.get(), recipe.flowMode) != MORVALEN_FLOW_OK) return MORVALEN_IP_FAILED;
  appendSynthInfo(description, *designName, recipe.synthInfo);
  return MORVALEN_IP_SYNTHESISED;
}

}  // namespace
}  // namespace morvalen

#define MORVALEN_BLOCK(className, entryPoint, family, designType)  \
  MORVALEN_IP_API int entryPoint(rapidjson::Document& description) { \
    return morvalen::synthesise(description, morvalen::blocks::entryPoint); \
  }
#include "common/blocks.def"
