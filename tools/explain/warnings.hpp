// SPDX-License-Identifier: Apache-2.0
// What the reading rules quietly make of a description that its writer may not mean: a number
// whose tail is dropped, a factor the block replaces, a code that falls back to a default, taps
// that do not fit the block, a design name the flow cannot store. Found from the document the
// verdict read and the design it built; a warning never changes the verdict.
#ifndef MORVALEN_TOOLS_EXPLAIN_WARNINGS_HPP
#define MORVALEN_TOOLS_EXPLAIN_WARNINGS_HPP

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "common/catalogue.hpp"
#include "explain/explain.hpp"
#include "explain/taps.hpp"

namespace morvalen::synth {

// One warning: where in the description, a stable code naming its kind, and its text.
struct Warning {
  // The place it is about: "tmpl_params[2]", "ctor_params[0]", "ctor_params" (an entry that is
  // missing) or "instance_name".
  std::string path;
  std::string code;  // one of warningCodes(): "coeffs-not-brace-list", ...
  // The message, printable, naming the entry as a refusal does:
  // tmpl_params[2] "FirLength": "31.7" is read as 31 (the rest of the text is ignored)
  std::string message;
};

// A kind of warning: its stable code and what it is about, in a line.
struct WarningCode {
  std::string_view code;
  std::string_view about;
};

// The codes, by what they are about.
namespace codes {
inline constexpr std::string_view kNumberTail = "number-tail-ignored";
inline constexpr std::string_view kCodeDefaults = "code-selects-default";
inline constexpr std::string_view kNumberWraps = "number-wraps-32-bits";
inline constexpr std::string_view kFactorReplaced = "factor-replaced";
inline constexpr std::string_view kDesignName = "design-name-not-file-name";
inline constexpr std::string_view kCoeffsMissing = "coeffs-missing";
inline constexpr std::string_view kCoeffsRepeated = "coeffs-repeated";
inline constexpr std::string_view kCoeffsNotBraceList = "coeffs-not-brace-list";
inline constexpr std::string_view kCoeffsNotInteger = "coeffs-not-integer";
inline constexpr std::string_view kCoeffsNotNumber = "coeffs-not-number";
inline constexpr std::string_view kCoeffsOutOfRange = "coeffs-out-of-range";
inline constexpr std::string_view kCoeffsCount = "coeffs-count-mismatch";
inline constexpr std::string_view kHalfBandLength = "fir-length-not-half-band";
inline constexpr std::string_view kSymmetricTaps = "coeffs-symmetric-for-asymmetric-block";
inline constexpr std::string_view kAsymmetricTaps = "coeffs-not-symmetric";
inline constexpr std::string_view kHalfBandZeros = "coeffs-half-band-not-zero";
inline constexpr std::string_view kDcGain = "dc-gain-not-unity";
inline constexpr std::string_view kTypeWord = "type-word-unknown";
}  // namespace codes

// Every code a warning may have, in the order docs/blocks.md lists them.
std::span<const WarningCode> warningCodes();

// The warnings about `description`, a description of `block` that explain() judged `verdict`,
// leaving `design`; in the order of the document. Reads the document (its text is not parsed
// again) and changes nothing.
std::vector<Warning> warningsOf(const rapidjson::Value& description, const CatalogueEntry& block,
                                const Verdict& verdict, const rapidjson::Value& design);

// The coefficients of a description of a FIR block as its design takes them, for the page and
// the package: the facts of that design, whether a "Coeffs" entry is there (the last counts),
// what its text reads as, and the whole impulse response when their count fits a listing of
// the block. Nothing for a block of another family or a design without those facts. The
// reading's words view the description's text.
struct CoefficientsRead {
  TapBlock block;
  bool given = false;
  CoefficientReading reading;
  std::optional<std::vector<double>> taps;
};
std::optional<CoefficientsRead> coefficientsRead(const rapidjson::Value& description,
                                                 const CatalogueEntry& block,
                                                 const rapidjson::Value& design);

// What --check warns about, as --describe tells it after "--check": of `parameter` of `block`'s
// family (`fixedHere`: the block fixes what it sets in its siblings; empty when nothing beyond
// the decimal rule), of every decimal integer, of the design name.
std::string_view parameterWarns(const CatalogueEntry& block, std::string_view parameter,
                                bool fixedHere);
std::string_view decimalWarns();

// Whether `parameter` holds the coefficients of `block`'s family ("Coeffs").
bool holdsCoefficients(const CatalogueEntry& block, std::string_view parameter);
std::string_view typeWordWarns();
std::string_view designNameWarns();

// What the stand-in flow would make of `designName` as a file name: why it refuses it (e.g.
// "holds a \"/\""), or an empty text when it stores it.
std::string fileNameFault(std::string_view designName);

}  // namespace morvalen::synth

#endif
