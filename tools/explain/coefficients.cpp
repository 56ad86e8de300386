// SPDX-License-Identifier: Apache-2.0
// A FIR description's coefficients as its design takes them: the facts of the design, the entry
// that counts, what the page and the package are given and what --check warns about.
#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "explain/entries.hpp"
#include "explain/taps.hpp"
#include "explain/warnings.hpp"
#include "text/text.hpp"

namespace morvalen::synth {
namespace {

using namespace entries;

// The coefficients of a family, and the "Design-Spec" members that tell what they must fit.
struct CoefficientRules {
  // Compared with the block's family to choose the row that applies.
  std::string_view family;
  std::string_view parameter;  // the coefficients' entry
  // Names the entry of the description that a half-band length warning is attached to, while
  // `taps` below names the design's member the number is read from.
  std::string_view length;     // the parameter of the number of taps
  std::string_view taps;       // its member
  std::string_view symmetric;
  std::string_view halfBand;
  std::string_view type;
  std::string_view interpolation;
  // Looked up among the description's entries, where `shift` below is looked up in the design; the
  // two spell the same word for "fir" but answer different questions.
  std::string_view shiftParameter;
  std::string_view shift;
};
constexpr CoefficientRules kCoefficientRules[] = {
    {"fir", "Coeffs", "FirLength", "Number-of-Taps", "Symmetric", "HalfBand", "Coeff-Type",
     "Interpolation-Factor", "Shift", "Shift"},
};

// The facts of the design the coefficients are given to; nothing when the design lacks them.
std::optional<TapBlock> tapBlockOf(const CoefficientRules& rule, const CatalogueEntry& block,
                                   const std::vector<Entry>& entries,
                                   const rapidjson::Value& design) {
  const rapidjson::Value* taps = designMember(design, rule.taps);
  const rapidjson::Value* symmetric = designMember(design, rule.symmetric);
  const rapidjson::Value* halfBand = designMember(design, rule.halfBand);
  const rapidjson::Value* type = designMember(design, rule.type);
  const rapidjson::Value* interpolation = designMember(design, rule.interpolation);
  const rapidjson::Value* shift = designMember(design, rule.shift);
  // Only these three facts are required. The type, the interpolation factor and the shift may be
  // missing or of another JSON type, and then keep the defaults of TapBlock.
  if (taps == nullptr || !taps->IsInt() || symmetric == nullptr || !symmetric->IsBool() ||
      halfBand == nullptr || !halfBand->IsBool())
    return std::nullopt;
  TapBlock facts;
  facts.className = block.className;
  facts.taps = taps->GetInt();
  facts.symmetric = symmetric->GetBool();
  facts.halfBand = halfBand->GetBool();
  if (type != nullptr && type->IsString())
    facts.coefficientType = {type->GetString(), type->GetStringLength()};
  if (interpolation != nullptr && interpolation->IsInt())
    facts.interpolateFactor = interpolation->GetInt();
  if (shift != nullptr && shift->IsInt()) facts.shift = shift->GetInt();
  // Asked of the entries and not of the design member read above, so that the shift's value and
  // whether the description gave one stay separate facts.
  facts.shiftGiven =
      lastOf(entries, NamedParameter{rule.family, rule.shiftParameter}, block) != nullptr;
  return facts;
}

}  // namespace

bool holdsCoefficients(const CatalogueEntry& block, std::string_view parameter) {
  // Both the family and the name must match: "Coeffs" of a "fir" block is found, but "FirLength"
  // of the same block is not, nor "Coeffs" of another family.
  return std::any_of(
      std::begin(kCoefficientRules), std::end(kCoefficientRules),
      [&](const auto& rule) { return rule.family == block.family && rule.parameter == parameter; });
}

std::optional<CoefficientsRead> coefficientsRead(const rapidjson::Value& description,
                                                 const CatalogueEntry& block,
                                                 const rapidjson::Value& design) {
  const std::vector<Entry> entries = entriesOf(description);
  for (const CoefficientRules& rule : kCoefficientRules) {
    if (rule.family != block.family) continue;
    std::optional<TapBlock> facts = tapBlockOf(rule, block, entries, design);
    // Without the facts there is nothing to check the coefficients against, so the answer is the
    // same as for a family that has no row.
    if (!facts) return std::nullopt;
    // Starts as "not given". A block of the family with no coefficients entry still gets a result,
    // which tells it apart from a block that takes no coefficients at all.
    CoefficientsRead read{*facts, false, {}, std::nullopt};
    if (const Entry* entry = lastOf(entries, rule, block)) {
      read.given = true;
      read.reading = readCoefficients(entry->value, facts->coefficientType);
      // The response is computed only from values that could be read; otherwise `taps` stays empty
      // while `given` is true, which marks an entry that is there but unreadable.
      if (read.reading.values) read.taps = impulseResponse(*read.reading.values, *facts);
    }
    return read;
  }
  return std::nullopt;
}

namespace entries {

// The warnings hold pointers to elements of `entries`, so the caller must keep that vector alive
// and unchanged for as long as it uses them.
std::vector<EntryWarning> coefficientWarnings(const std::vector<Entry>& entries,
                                              const CatalogueEntry& block,
                                              const rapidjson::Value& design) {
  std::vector<EntryWarning> warnings;
  for (const CoefficientRules& rule : kCoefficientRules) {
    if (rule.family != block.family) continue;
    const std::optional<TapBlock> facts = tapBlockOf(rule, block, entries, design);
    if (!facts) continue;
    // With entries A, B and C for the coefficients, C is the one checked here, and A and B each
    // get a warning that points to the place of C.
    if (const Entry* coefficients = lastOf(entries, rule, block)) {
      for (const TapWarning& warning : tapWarnings(coefficients->value, *facts, rule.length))
        warnings.push_back({coefficients, {}, warning.code, warning.text});
      // The last entry counts here, but the write-back copies every one.
      for (const Entry& entry : entries)
        if (&entry != coefficients && applies(rule, block, entry))
          warnings.push_back(
              {&entry,
               {},
               codes::kCoeffsRepeated,
               "another " + inDoubleQuotes(rule.parameter) + " entry follows (" +
                   std::string(coefficients->list) + '[' + std::to_string(coefficients->position) +
                   "]), which the checks take; \"synth_info\" carries every one on to the "
                   "generated design"});
    } else {
      // There is no entry to point to, so the pointer is null and the name of the list tells where
      // the warning belongs.
      warnings.push_back({nullptr, "ctor_params", codes::kCoeffsMissing,
                          "no " + inDoubleQuotes(rule.parameter) +
                              " entry, so \"synth_info\" carries no coefficients on to the "
                              "generated design"});
    }
    // Checked whether or not there are coefficients, as it rests on the design's facts alone. The
    // warning needs an entry to stand on, so when the description does not give the length it is
    // left out.
    if (const std::string length = halfBandLengthWarning(*facts); !length.empty()) {
      const NamedParameter lengthParameter{rule.family, rule.length};
      if (const Entry* entry = lastOf(entries, lengthParameter, block))
        warnings.push_back({entry, {}, codes::kHalfBandLength, length});
    }
  }
  return warnings;
}

}  // namespace entries
}  // namespace morvalen::synth
