// SPDX-License-Identifier: Apache-2.0
#include "common/design_document.hpp"

namespace morvalen {

DesignWriter::DesignWriter(rapidjson::Document& design, std::string_view designName,
                           std::string_view designType)
    : design_(design) {
  auto& pool = design_.GetAllocator();
  design_.SetObject();
  appendMember(design_, "Design-Name", pool)
      .SetString(designName.data(), static_cast<rapidjson::SizeType>(designName.size()), pool);
  // Stored by reference, unlike the name above, so the characters of `designType` must outlive the
  // document.
  appendMember(design_, "Design-Type", pool).SetString(rapidjson::StringRef(designType.data(), designType.size()));
}

void DesignWriter::finish() {
  auto& pool = design_.GetAllocator();
  // AddMember moves `spec_` out and leaves it null, so every family member must be added before
  // this call.
  design_.AddMember("Design-Spec", spec_, pool);
  appendMember(design_, "OutputDir", pool).SetString(rapidjson::StringRef(kDesignFolder));
}

}  // namespace morvalen
