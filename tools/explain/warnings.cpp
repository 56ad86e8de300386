// SPDX-License-Identifier: Apache-2.0
#include "explain/warnings.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "common/decimal.hpp"
#include "common/description.hpp"
#include "explain/entries.hpp"
#include "explain/taps.hpp"
#include "text/text.hpp"

namespace morvalen::synth {
namespace {

using namespace entries;

// --- The rules, by family and parameter ---

// A code of which two values mean something and any other silently means one of them.
struct DefaultedCode {
  // Compared with the block's own family in warningsOf and warnsOf, so a row is passed over for
  // blocks of any other family.
  std::string_view family;
  std::string_view parameter;
  std::array<int32_t, 2> codes;
  // Follows the quoted value in the message, so it has to read on from it: "2" selects the window
  // interface.
  std::string_view otherwise;  // what any other value selects
  std::string_view warns;      // the rule, for --describe
};
constexpr std::string_view kNeitherCode = "warns about a value other than 0 or 1";
constexpr DefaultedCode kDefaultedCodes[] = {
    {"dds", "InterfaceType", {0, 1}, "selects the window interface", kNeitherCode},
    {"fir", "InterfaceType", {0, 1}, "selects the window interface", kNeitherCode},
};

// A number the design takes as 32 unsigned bits: a value beyond the signed range that has the
// same bits as one within it.
struct WrappedNumber {
  std::string_view family;
  std::string_view parameter;
  // Quoted in the message next to the unsigned form of the number, which is how the design holds
  // the same bits.
  std::string_view member;  // its "Design-Spec" member
  // Completes "is the same ..." in the message, so it is a bare noun phrase.
  std::string_view what;    // what the value is
  std::string_view warns;
};
constexpr std::string_view kSameBits =
    "names, beside the conversion error of a value beyond the 32-bit range, the value within it "
    "that has the same 32 bits (-1073741824 for 3221225472)";
constexpr WrappedNumber kWrappedNumbers[] = {
    {"dds", "phaseIncr", "PhaseIncr", "phase step", kSameBits},
    {"dds", "initialPhaseOffset", "InitialPhaseOffset", "phase offset", kSameBits},
};

// A parameter whose "Design-Spec" member some blocks of the family fix after reading.
struct FixableByBlock {
  std::string_view family;
  std::string_view parameter;
  // The key fixedByBlock looks up in the design to learn the factor the block ended up with. It is
  // spelled differently from the parameter.
  std::string_view member;
  std::string_view warns;  // where the block fixes it
};
constexpr std::string_view kReplaced = "warns about a value other than the one this block fixes";
constexpr FixableByBlock kFixableByBlock[] = {
    {"fir", "DecimateFactor", "Decimation-Factor", kReplaced},
    {"fir", "InterpolateFactor", "Interpolation-Factor", kReplaced},
};

// The element types of the flow's vocabulary, as the type-word mapping leaves them.
constexpr std::string_view kFlowTypes[] = {"cint16", "int16", "int32", "cint32", "float", "cfloat"};

// The longest file name, in bytes, and what the flow adds to the design name for it.
constexpr size_t kFileNameMax = 255;
// Counts towards the limit: 255 bytes less these 5 leaves 250 for the design name, the figure that
// designNameWarns spells out in its text.
constexpr std::string_view kDesignSuffix = ".json";

// Where the decimal rule stops reading `text`: after white space, a sign and the digits; nothing
// when no digit is there.
std::optional<size_t> digitsEnd(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && detail::isSpace(text[at])) ++at;
  // At most one sign is skipped, so "+-5" has no digit at the next position and gives nothing.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  if (at == text.size() || !detail::isDigit(text[at])) return std::nullopt;
  while (at < text.size() && detail::isDigit(text[at])) ++at;
  // An offset into the whole of `text`, leading white space and sign included, so that
  // text.substr(end) is exactly the unread tail. For " -12ab" it is 4 and the tail is "ab".
  return at;
}

// The value the plug-in reads; nothing when it raises a conversion error.
std::optional<int32_t> readValue(std::string_view text) {
  // Turns the two conversion exceptions into an empty result, so one bad entry does not stop the
  // warnings about the others. Any other exception still passes through.
  try {
    return parseDecimalInt(text);
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  // Text without a number and a number out of range look the same to the caller. wrappedNumber
  // tells them apart by asking wholeNumber as well.
  return std::nullopt;
}

// The whole number the digits give, when it has at most 19 of them.
std::optional<int64_t> wholeNumber(std::string_view text) {
  const std::optional<size_t> end = digitsEnd(text);
  if (!end) return std::nullopt;
  // Cut at the end of the digits, so that a tail such as the "x" of "12x" has no part in the
  // value.
  std::string_view digits = text.substr(0, *end);
  while (!digits.empty() && detail::isSpace(digits.front())) digits.remove_prefix(1);
  // There is a character to look at here: digitsEnd found at least one digit, and the loop above
  // stops at a sign or a digit.
  const bool negative = digits.front() == '-';
  // The sign has to go before std::from_chars, which takes neither '+' nor, for an unsigned type,
  // '-'.
  if (digits.front() == '+' || negative) digits.remove_prefix(1);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  uint64_t magnitude = 0;
  // Leading zeros are gone by now, so they do not use up the limit. Eighteen digits give at most
  // 999999999999999999, which is below 2^63, so the cast and the negation below cannot overflow.
  // Longer numbers give nothing.
  if (digits.size() > 18 ||
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude).ec != std::errc())
    return std::nullopt;
  return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

// --- The warnings ---

class Found {
 public:
  // A warning about `entry`: its reference, then `what`.
  void add(const Entry& entry, std::string_view code, const std::string& what) {
    // This "list[position]" form is what the sort in take() parses back, so a change of format
    // here needs one there.
    std::string path = std::string(entry.list) + '[' + std::to_string(entry.position) + ']';
    std::string message = path + ' ' + inDoubleQuotes(entry.name) + ": " + what;
    // The path is moved only now, after the message has been built from it.
    warnings_.push_back({std::move(path), std::string(code), std::move(message)});
  }
  // A warning about a member of the description, "instance_name" or "ctor_params".
  void addAbout(std::string_view member, std::string_view code, const std::string& what) {
    warnings_.push_back(
        {std::string(member), std::string(code), inDoubleQuotes(member) + ": " + what});
  }
  // Hands the collected warnings over and leaves the collector without them, so it is meant to be
  // called once, after the last add.
  std::vector<Warning> take() {
    // The design name first, then the entries in the order of the document, a list's own
    // warning (a missing entry) after its entries.
    const auto rank = [](const Warning& w) {
      const std::string_view path = w.path;
      // The order of the groups: the design name, then "tmpl_params", then everything else, which
      // includes "ctor_params".
      const int list = path == "instance_name" ? 0 : path.starts_with("tmpl_params") ? 1 : 2;
      const size_t open = path.find('[');
      // The position is compared as a number, so [10] comes after [9]. std::stoul stops at the
      // closing bracket: "3]" gives 3. A path without a bracket gets the largest position, which
      // puts it behind the entries of its list.
      const size_t position = open == std::string_view::npos
                                  ? std::numeric_limits<size_t>::max()
                                  : std::stoul(std::string(path.substr(open + 1)));
      return std::pair{list, position};
    };
    // Stable, so several warnings about one entry stay in the order in which warningsOf found
    // them.
    std::stable_sort(warnings_.begin(), warnings_.end(),
                     [&](const Warning& a, const Warning& b) { return rank(a) < rank(b); });
    return std::move(warnings_);
  }

 private:
  std::vector<Warning> warnings_;
};

// Warns when a decimal parameter's value has something other than white space after its digits:
// "31.7" is read as 31 with the tail ".7", while "31 " passes. Parameters with another kind of
// conversion are left alone, since their text need not be a number.
void ignoredTail(const Entry& entry, const CatalogueEntry& block, Found& found) {
  const std::optional<size_t> end = digitsEnd(entry.value);
  if (!end || entries::trimmed(entry.value.substr(*end)).empty()) return;
  const ParamInfo* row = rowOf(block, entry);
  if (row == nullptr ||
      (row->conversion != Conversion::Integer && row->conversion != Conversion::NonZero))
    return;
  const std::optional<int32_t> value = readValue(entry.value);
  // A number that does not convert has no value to report, so its tail is not mentioned. An entry
  // therefore cannot get both this warning and the one from wrappedNumber, which requires that the
  // conversion failed.
  if (!value) return;
  found.add(entry, codes::kNumberTail,
            inDoubleQuotes(entry.value) + " is read as " + std::to_string(*value) +
                " (the rest of the text is ignored)");
}

// A type word the flow does not know, after the mapping the reader applies.
void typeWord(const Entry& entry, const CatalogueEntry& block, Found& found) {
  const ParamInfo* row = rowOf(block, entry);
  if (row == nullptr || row->conversion != Conversion::TypeWord) return;
  // The text is cut at its first NUL before the mapping, and the comparison below uses the same
  // cut text. The message still quotes the whole value.
  const std::string_view word = getTypeStr(upToNul(entry.value));
  if (std::find(std::begin(kFlowTypes), std::end(kFlowTypes), word) != std::end(kFlowTypes)) return;
  std::string what = inDoubleQuotes(entry.value);
  // The mapped word is added only when the mapping changed something, so that the reader can see
  // why an unfamiliar word is named.
  if (word != upToNul(entry.value)) what += " (read as " + inDoubleQuotes(word) + ")";
  found.add(entry, codes::kTypeWord,
            what +
                " is not an element type of the flow: cint16, int16, int32, cint32, float or "
                "cfloat (\"short\" reads as int16, \"int\" as int32, a leading \"struct \" "
                "is dropped)");
}

// Warns when the value converts but is neither of the rule's two codes. A value that does not
// convert selects nothing and is passed over here.
void defaultedCode(const DefaultedCode& rule, const Entry& entry, const CatalogueEntry& block,
                   Found& found) {
  const std::optional<int32_t> value = readValue(entry.value);
  if (!value || std::find(rule.codes.begin(), rule.codes.end(), *value) != rule.codes.end()) return;
  std::string what = inDoubleQuotes(entry.value) + ' ' + std::string(rule.otherwise);
  const ParamInfo* row = rowOf(block, entry);
  // The catalogue's explanation of the parameter, when it has one, tells the reader which codes do
  // mean something.
  if (row != nullptr && !row->meaning.empty()) what += " (" + std::string(row->meaning) + ")";
  found.add(entry, codes::kCodeDefaults, what);
}

// Offers the signed 32-bit number with the same bits as a value that failed to convert. It works
// on the 64-bit value from wholeNumber, because readValue has none to give in that case.
void wrappedNumber(const WrappedNumber& rule, const Entry& entry, Found& found) {
  constexpr int64_t kTwoTo32 = int64_t{1} << 32;
  const std::optional<int64_t> number = wholeNumber(entry.value);
  // The test on readValue asks whether there is a value, not whether it is non-zero, so "0" counts
  // as read and ends here. The last two tests keep numbers that one step of 2^32 brings into the
  // signed range.
  if (!number || readValue(entry.value) || *number >= kTwoTo32 || *number < -kTwoTo32) return;
  // 3221225472 - 4294967296 = -1073741824, and -3221225472 + 4294967296 = 1073741824. Numbers that
  // reach this line are outside the signed range, so zero does not occur.
  const int64_t same = *number > 0 ? *number - kTwoTo32 : *number + kTwoTo32;
  // The same bits read as unsigned: -1073741824 becomes 3221225472 again, and 1073741824 stays as
  // it is.
  const int64_t bits = same < 0 ? same + kTwoTo32 : same;
  found.add(entry, codes::kNumberWraps,
            inDoubleQuotes(entry.value) + " is out of the 32-bit range; " + std::to_string(same) +
                " is the same " + std::string(rule.what) + " (" + inDoubleQuotes(rule.member) +
                " " + std::to_string(bits) + ")");
}

// Compares what the entry asks for with what the finished design holds, and warns when they
// differ. No list of blocks that fix a factor is needed, but the design must have been built from
// this description.
void fixedByBlock(const FixableByBlock& rule, const Entry& entry, const CatalogueEntry& block,
                  const rapidjson::Value& design, Found& found) {
  const std::optional<int32_t> value = readValue(entry.value);
  const rapidjson::Value* fixed = designMember(design, rule.member);
  // A design without the member, or with one that is not an int, gives nothing to compare and so
  // no warning.
  if (!value || fixed == nullptr || !fixed->IsInt() || fixed->GetInt() == *value) return;
  found.add(entry, codes::kFactorReplaced,
            inDoubleQuotes(entry.value) + " is replaced: " + printable(block.className) +
                " fixes " + inDoubleQuotes(rule.member) + " at " + std::to_string(fixed->GetInt()));
}

// Works on any of the rule tables above, which share the fields family, parameter and warns. The
// first matching row wins, and an empty view means that no rule covers the parameter.
template <class Rules>
std::string_view warnsOf(const Rules& rules, const CatalogueEntry& block,
                         std::string_view parameter) {
  for (const auto& rule : rules)
    if (rule.family == block.family && rule.parameter == parameter) return rule.warns;
  return {};
}

}  // namespace

std::span<const WarningCode> warningCodes() {
  // Static, because the returned span points into this table and has to stay valid after the call.
  static constexpr WarningCode kCodes[] = {
      {codes::kNumberTail, "a decimal integer with text after its digits"},
      {codes::kCodeDefaults, "a code that is neither of the two that mean something"},
      {codes::kNumberWraps, "a number beyond the 32-bit range that the design takes as 32 bits"},
      {codes::kFactorReplaced, "a factor the block replaces with its own"},
      {codes::kDesignName, "a design name the flow cannot store as a file name"},
      {codes::kCoeffsMissing, "a FIR block with no \"Coeffs\" entry"},
      {codes::kCoeffsRepeated, "a second \"Coeffs\" entry, which \"synth_info\" carries on too"},
      {codes::kCoeffsNotBraceList, "coefficients that are not a brace list \"{a, b, c}\""},
      {codes::kCoeffsNotInteger, "a coefficient that is not an integer, for an integer type"},
      {codes::kCoeffsNotNumber, "a coefficient that is not a number, for a floating type"},
      {codes::kCoeffsOutOfRange, "a coefficient out of the range of \"CoefType\""},
      {codes::kCoeffsCount, "a count of coefficients that fits no listing of the block"},
      {codes::kHalfBandLength, "a half-band block's \"FirLength\" that is not 4k+3"},
      {codes::kSymmetricTaps, "an asymmetric block's taps that equal their reverse"},
      {codes::kAsymmetricTaps, "a symmetric block's taps, all listed, that do not"},
      {codes::kHalfBandZeros, "a half-band filter's tap that should be 0 and is not"},
      {codes::kDcGain, "a DC gain more than 1 dB from the unity gain \"Shift\" sets"},
      {codes::kTypeWord, "a type word outside the flow's vocabulary"},
  };
  return kCodes;
}

std::string_view parameterWarns(const CatalogueEntry& block, std::string_view parameter,
                                bool fixedHere) {
  // The order matters: coefficients have conventions of their own, and a factor fixed by this
  // block gets the replacement rule or nothing. Only then are the code and wrap tables searched,
  // the codes first.
  if (holdsCoefficients(block, parameter)) return tapConventions();
  if (fixedHere) return warnsOf(kFixableByBlock, block, parameter);
  const std::string_view code = warnsOf(kDefaultedCodes, block, parameter);
  return code.empty() ? warnsOf(kWrappedNumbers, block, parameter) : code;
}

std::string_view decimalWarns() {
  return "warns about text after the digits, unless it is white space (\"31.7\" reads as 31)";
}

std::string_view typeWordWarns() {
  // These words repeat kFlowTypes and also stand in typeWord's message, so a new element type has
  // to be added in all three places.
  return "warns about a word that is, after that, none of the flow's element types cint16, "
         "int16, int32, cint32, float and cfloat";
}

std::string_view designNameWarns() {
  // The 250 and 255 are written out here, while fileNameFault computes them from kFileNameMax and
  // kDesignSuffix. Change them together.
  return "warns about a design name the flow cannot store as a file name: one that holds a "
         "\"/\" or a control character, is not UTF-8, or is longer than 250 bytes (255 with "
         "\".json\")";
}

// Returns the faults joined into one phrase that reads on from the quoted name, or an empty string
// when there are none, which is how warningsOf decides whether to warn.
std::string fileNameFault(std::string_view designName) {
  std::vector<std::string> faults;
  if (designName.find('/') != std::string_view::npos) faults.emplace_back("holds a \"/\"");
  bool control = false;
  bool utf8 = true;
  for (std::string_view rest = designName; !rest.empty();) {
    const size_t length = utf8SequenceLength(rest);
    // Unsigned, since a plain char may be signed: bytes from 0x80 up would then be negative and
    // pass for control characters below 0x20.
    const auto byte = static_cast<unsigned char>(rest[0]);
    control = control || byte < 0x20 || byte == 0x7f;
    utf8 = utf8 && length != 0;
    // An invalid sequence has length 0. Stepping at least one byte keeps the loop moving, so
    // control characters after the bad byte are still found.
    rest.remove_prefix(std::max<size_t>(length, 1));
  }
  if (control) faults.emplace_back("holds a control character");
  if (!utf8) faults.emplace_back("is not UTF-8");
  // A name of 250 bytes makes 255 with the suffix and passes; 251 makes 256 and is reported. Bytes
  // are counted, not characters.
  if (designName.size() + kDesignSuffix.size() > kFileNameMax)
    faults.push_back("is " + std::to_string(designName.size()) + " bytes long, " +
                     std::to_string(designName.size() + kDesignSuffix.size()) + " with \"" +
                     std::string(kDesignSuffix) + "\", more than the " +
                     std::to_string(kFileNameMax) + " bytes of a file name");
  std::string text;
  // Two faults are joined as "A and B", three as "A, B and C".
  for (size_t at = 0; at < faults.size(); ++at)
    (text += at == 0 ? "" : at + 1 == faults.size() ? " and " : ", ") += faults[at];
  return text;
}

std::vector<Warning> warningsOf(const rapidjson::Value& description, const CatalogueEntry& block,
                                const Verdict& verdict, const rapidjson::Value& design) {
  Found found;
  const std::vector<Entry> entries = entriesOf(description);
  // Guards the rules that depend on the design or the design name. The others need just the
  // entries and the catalogue, so they also run for a description that is not readable.
  const bool readable = verdict.kind == Verdict::Kind::Readable;

  // These checks concern the text of an entry by itself, so a repeated parameter is checked at
  // each of its entries, not just the last.
  for (const Entry& entry : entries) {
    ignoredTail(entry, block, found);
    typeWord(entry, block, found);
    for (const WrappedNumber& rule : kWrappedNumbers)
      if (rule.family == block.family && applies(rule, block, entry))
        wrappedNumber(rule, entry, found);
  }
  // The rules about a value that counts: the last entry of its name.
  const auto counting = [&](const auto& rules, const auto& check) {
    for (const auto& rule : rules)
      if (rule.family == block.family)
        if (const Entry* entry = lastOf(entries, rule, block)) check(rule, *entry);
  };
  counting(kDefaultedCodes, [&](const DefaultedCode& rule, const Entry& entry) {
    defaultedCode(rule, entry, block, found);
  });
  if (readable) {
    // The last entry is the one to compare, as the design holds a single value for the factor.
    counting(kFixableByBlock, [&](const FixableByBlock& rule, const Entry& entry) {
      fixedByBlock(rule, entry, block, design, found);
    });
    // A warning without an entry, such as one about missing coefficients, has no position to point
    // to and is attached to the member named in `about`.
    for (const EntryWarning& warning : coefficientWarnings(entries, block, design))
      if (warning.entry != nullptr)
        found.add(*warning.entry, warning.code, warning.what);
      else
        found.addAbout(warning.about, warning.code, warning.what);
    if (const std::string fault = fileNameFault(verdict.designName); !fault.empty())
      found.addAbout("instance_name", codes::kDesignName,
                     "the design name " + inDoubleQuotes(verdict.designName) + " " + fault +
                         ", so the flow cannot store it as a file name");
  }
  // The checks above ran rule by rule, so the sort into document order happens here, once
  // everything is collected.
  return found.take();
}

}  // namespace morvalen::synth
