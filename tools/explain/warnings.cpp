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
#include "text/text.hpp"

namespace morvalen::synth {
namespace {

// An entry as the reader takes it, whose name its list accepts.
struct Entry {
  std::string_view list;
  size_t position = 0;
  std::string_view name;  // the whole text; compared up to a NUL
  std::string_view value;
  const ParamInfo* row = nullptr;
};

// --- The rules, by family and parameter ---

// A code of which two values mean something and any other silently means one of them.
struct DefaultedCode {
  std::string_view family;
  std::string_view parameter;
  std::array<int32_t, 2> codes;
  std::string_view otherwise;  // what any other value selects
};
constexpr DefaultedCode kDefaultedCodes[] = {
    {"dds", "InterfaceType", {0, 1}, "selects the window interface"},
    {"fir", "InterfaceType", {0, 1}, "selects the window interface"},
};

// A number the design takes as 32 unsigned bits: a value beyond the signed range that has the
// same bits as one within it.
struct WrappedNumber {
  std::string_view family;
  std::string_view parameter;
  std::string_view member;  // its "Design-Spec" member
  std::string_view what;    // what the value is
};
constexpr WrappedNumber kWrappedNumbers[] = {
    {"dds", "phaseIncr", "PhaseIncr", "phase step"},
    {"dds", "initialPhaseOffset", "InitialPhaseOffset", "phase offset"},
};

// A parameter whose "Design-Spec" member some blocks of the family fix after reading.
struct FixableByBlock {
  std::string_view family;
  std::string_view parameter;
  std::string_view member;
};
constexpr FixableByBlock kFixableByBlock[] = {
    {"fir", "DecimateFactor", "Decimation-Factor"},
    {"fir", "InterpolateFactor", "Interpolation-Factor"},
};

// The coefficients of a family, and the "Design-Spec" members that tell what they must fit.
struct CoefficientRules {
  std::string_view family;
  std::string_view parameter;  // the coefficients' entry
  std::string_view length;     // the parameter of the number of taps
  std::string_view taps;       // its member
  std::string_view symmetric;
  std::string_view halfBand;
  std::string_view type;
};
constexpr CoefficientRules kCoefficientRules[] = {
    {"fir", "Coeffs", "FirLength", "Number-of-Taps", "Symmetric", "HalfBand", "Coeff-Type"},
};

// The values an element type holds; a complex type's parts are those of its real type.
struct TypeRange {
  std::string_view type;
  double lowest;
  double highest;
  std::string_view shown;
};
constexpr double kFloatMax = std::numeric_limits<float>::max();
constexpr TypeRange kTypeRanges[] = {
    {"int16", -32768, 32767, "-32768 to 32767"},
    {"cint16", -32768, 32767, "-32768 to 32767"},
    {"int32", -2147483648.0, 2147483647, "-2147483648 to 2147483647"},
    {"cint32", -2147483648.0, 2147483647, "-2147483648 to 2147483647"},
    {"float", -kFloatMax, kFloatMax, "-3.4028235e+38 to 3.4028235e+38"},
    {"cfloat", -kFloatMax, kFloatMax, "-3.4028235e+38 to 3.4028235e+38"},
};

// The longest file name, in bytes, and what the flow adds to the design name for it.
constexpr size_t kFileNameMax = 255;
constexpr std::string_view kDesignSuffix = ".json";

// --- Reading the document ---

template <class Rule>
bool applies(const Rule& rule, const CatalogueEntry& block, const Entry& entry) {
  return rule.family == block.family && upToNul(entry.name) == rule.parameter;
}

const ParamInfo* rowOf(const CatalogueEntry& block, std::string_view list, std::string_view name) {
  for (const TableInfo& table : block.recipe->tables)
    if (table.list == list)
      for (const ParamInfo& row : table.params)
        if (row.name == name) return &row;
  return nullptr;
}

std::vector<Entry> entriesOf(const rapidjson::Value& description, const CatalogueEntry& block) {
  std::vector<Entry> entries;
  if (!description.IsObject()) return entries;
  for (const std::string_view list : {"tmpl_params", "ctor_params"}) {
    const rapidjson::Value* array = detail::arrayMember(description, list);
    if (array == nullptr) continue;
    for (rapidjson::SizeType at = 0; at < array->Size(); ++at) {
      const std::optional<detail::EntryText> text = detail::entryText((*array)[at]);
      if (!text) continue;
      if (const ParamInfo* row = rowOf(block, list, upToNul(text->name)))
        entries.push_back({list, at, text->name, text->value, row});
    }
  }
  return entries;
}

// The entry that counts for a parameter: the last of its name.
const Entry* lastOf(const std::vector<Entry>& entries, std::string_view parameter) {
  const Entry* last = nullptr;
  for (const Entry& entry : entries)
    if (upToNul(entry.name) == parameter) last = &entry;
  return last;
}

const rapidjson::Value* designMember(const rapidjson::Value& design, std::string_view member) {
  if (!design.IsObject()) return nullptr;
  const auto spec = design.FindMember("Design-Spec");
  if (spec == design.MemberEnd() || !spec->value.IsObject()) return nullptr;
  const auto found =
      spec->value.FindMember(rapidjson::Value(rapidjson::StringRef(member.data(), member.size())));
  return found == spec->value.MemberEnd() ? nullptr : &found->value;
}

// Where the decimal rule stops reading `text`: after white space, a sign and the digits; nothing
// when no digit is there.
std::optional<size_t> digitsEnd(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && detail::isSpace(text[at])) ++at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  if (at == text.size() || !detail::isDigit(text[at])) return std::nullopt;
  while (at < text.size() && detail::isDigit(text[at])) ++at;
  return at;
}

// The value the plug-in reads; nothing when it raises a conversion error.
std::optional<int32_t> readValue(std::string_view text) {
  try {
    return parseDecimalInt(text);
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  return std::nullopt;
}

// The whole number the digits give, when it has at most 19 of them.
std::optional<int64_t> wholeNumber(std::string_view text) {
  const std::optional<size_t> end = digitsEnd(text);
  if (!end) return std::nullopt;
  std::string_view digits = text.substr(0, *end);
  while (!digits.empty() && detail::isSpace(digits.front())) digits.remove_prefix(1);
  const bool negative = digits.front() == '-';
  if (digits.front() == '+' || negative) digits.remove_prefix(1);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  uint64_t magnitude = 0;
  if (digits.size() > 18 ||
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude).ec != std::errc())
    return std::nullopt;
  return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

struct Coefficient {
  std::string_view word;
  double value;
};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && detail::isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && detail::isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The numbers of a coefficient text such as "{1, -2, 3}" (the braces are optional), as the
// report page reads them; nothing when a word is not a finite number.
std::optional<std::vector<Coefficient>> coefficientsOf(std::string_view text) {
  text = trimmed(text);
  if (text.starts_with('{')) text.remove_prefix(1);
  if (text.ends_with('}')) text.remove_suffix(1);
  std::vector<Coefficient> coefficients;
  if (trimmed(text).empty()) return coefficients;
  for (size_t start = 0; start <= text.size();) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view word = trimmed(text.substr(start, comma - start));
    const std::string_view digits = word.starts_with('+') ? word.substr(1) : word;
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (word.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        !std::isfinite(value))
      return std::nullopt;
    coefficients.push_back({word, value});
    start = comma + 1;
  }
  return coefficients;
}

// "[3] 40000, [5] -40000 and 2 more", of the coefficients at `places`.
std::string placesText(const std::vector<Coefficient>& coefficients,
                       const std::vector<size_t>& places, bool withValues) {
  constexpr size_t kShown = 3;
  std::string text;
  for (size_t at = 0; at < std::min(places.size(), kShown); ++at) {
    if (at > 0) text += at + 1 == places.size() ? " and " : ", ";
    text += "[" + std::to_string(places[at]) + "]";
    if (withValues) (text += ' ') += printable(coefficients[places[at]].word);
  }
  if (places.size() > kShown) text += " and " + std::to_string(places.size() - kShown) + " more";
  return text;
}

// --- The warnings ---

class Found {
 public:
  explicit Found(std::string instance) : instance_(std::move(instance)) {}

  // A warning about `entry`: its reference, then `what`.
  void add(const Entry& entry, const std::string& what) {
    std::string reference = std::string(entry.list) + '[' + std::to_string(entry.position) +
                            "] " + inDoubleQuotes(entry.name);
    warnings_.push_back({instance_, std::string(entry.list), entry.position,
                         printable(entry.name), reference + ": " + what});
  }
  void addAboutName(const std::string& what) {
    warnings_.push_back({instance_, "instance_name", 0, "", "\"instance_name\": " + what});
  }
  std::vector<Warning> take() {
    // The design name first, then the entries in the order of the document.
    const auto rank = [](const Warning& w) {
      return std::pair{w.list == "instance_name" ? 0 : w.list == "tmpl_params" ? 1 : 2,
                       w.position};
    };
    std::stable_sort(warnings_.begin(), warnings_.end(),
                     [&](const Warning& a, const Warning& b) { return rank(a) < rank(b); });
    return std::move(warnings_);
  }

 private:
  std::string instance_;
  std::vector<Warning> warnings_;
};

void ignoredTail(const Entry& entry, Found& found) {
  if (entry.row->conversion != Conversion::Integer && entry.row->conversion != Conversion::NonZero)
    return;
  const std::optional<size_t> end = digitsEnd(entry.value);
  const std::optional<int32_t> value = readValue(entry.value);
  if (!end || !value || trimmed(entry.value.substr(*end)).empty()) return;
  found.add(entry, inDoubleQuotes(entry.value) + " is read as " + std::to_string(*value) +
                       " (the rest of the text is ignored)");
}

void defaultedCode(const DefaultedCode& rule, const Entry& entry, Found& found) {
  const std::optional<int32_t> value = readValue(entry.value);
  if (!value || std::find(rule.codes.begin(), rule.codes.end(), *value) != rule.codes.end())
    return;
  std::string what = inDoubleQuotes(entry.value) + ' ' + std::string(rule.otherwise);
  if (!entry.row->meaning.empty()) what += " (" + std::string(entry.row->meaning) + ")";
  found.add(entry, what);
}

void wrappedNumber(const WrappedNumber& rule, const Entry& entry, Found& found) {
  constexpr int64_t kTwoTo32 = int64_t{1} << 32;
  const std::optional<int64_t> number = wholeNumber(entry.value);
  if (!number || readValue(entry.value) || *number >= kTwoTo32 || *number < -kTwoTo32) return;
  const int64_t same = *number > 0 ? *number - kTwoTo32 : *number + kTwoTo32;
  const int64_t bits = same < 0 ? same + kTwoTo32 : same;
  found.add(entry, inDoubleQuotes(entry.value) + " is out of the 32-bit range; " +
                       std::to_string(same) + " is the same " + std::string(rule.what) + " (" +
                       inDoubleQuotes(rule.member) + " " + std::to_string(bits) + ")");
}

void fixedByBlock(const FixableByBlock& rule, const Entry& entry, const CatalogueEntry& block,
                  const rapidjson::Value& design, Found& found) {
  const std::optional<int32_t> value = readValue(entry.value);
  const rapidjson::Value* fixed = designMember(design, rule.member);
  if (!value || fixed == nullptr || !fixed->IsInt() || fixed->GetInt() == *value) return;
  found.add(entry, inDoubleQuotes(entry.value) + " is replaced: " + printable(block.className) +
                       " fixes " + inDoubleQuotes(rule.member) + " at " +
                       std::to_string(fixed->GetInt()));
}

// The counts of listed coefficients that fit `taps` for the block's kind, with what each means.
std::vector<std::pair<int64_t, std::string_view>> fittingCounts(int64_t taps, bool symmetric,
                                                                bool halfBand) {
  std::vector<std::pair<int64_t, std::string_view>> counts{{taps, "all the taps"}};
  if (symmetric && taps > 1) counts.emplace_back((taps + 1) / 2, "the first half, rounded up");
  if (halfBand && taps % 4 == 3)
    counts.emplace_back((taps + 1) / 4 + 1,
                        "the non-zero taps of the first half and the centre tap, (N+1)/4+1");
  return counts;
}

void coefficients(const CoefficientRules& rule, const Entry& entry, const CatalogueEntry& block,
                  const rapidjson::Value& design, Found& found) {
  const rapidjson::Value* taps = designMember(design, rule.taps);
  const rapidjson::Value* symmetric = designMember(design, rule.symmetric);
  const rapidjson::Value* halfBand = designMember(design, rule.halfBand);
  const rapidjson::Value* type = designMember(design, rule.type);
  const std::optional<std::vector<Coefficient>> listed = coefficientsOf(entry.value);
  if (!listed || taps == nullptr || !taps->IsInt() || symmetric == nullptr ||
      !symmetric->IsBool() || halfBand == nullptr || !halfBand->IsBool())
    return;
  const int64_t count = static_cast<int64_t>(listed->size());
  const int64_t length = taps->GetInt();
  const bool isSymmetric = symmetric->GetBool();
  const bool isHalfBand = halfBand->GetBool();

  const auto counts = fittingCounts(length, isSymmetric, isHalfBand);
  if (std::none_of(counts.begin(), counts.end(), [&](const auto& c) { return c.first == count; })) {
    std::string means;
    for (size_t at = 0; at < counts.size(); ++at) {
      if (at > 0) means += at + 1 == counts.size() ? " or " : ", ";
      means += std::to_string(counts[at].first) + " (" + std::string(counts[at].second) + ")";
    }
    const std::string_view kind = isHalfBand ? "a half-band" : isSymmetric ? "a symmetric" : "an asymmetric";
    found.add(entry, std::to_string(count) + " coefficients do not match " +
                         inDoubleQuotes(rule.length) + " " + std::to_string(length) +
                         ", which for " + std::string(kind) + " block means " + means);
  }

  if (type != nullptr && type->IsString()) {
    const std::string_view word(type->GetString(), type->GetStringLength());
    for (const TypeRange& range : kTypeRanges) {
      if (range.type != word) continue;
      std::vector<size_t> outside;
      for (size_t at = 0; at < listed->size(); ++at)
        if ((*listed)[at].value < range.lowest || (*listed)[at].value > range.highest)
          outside.push_back(at);
      if (!outside.empty())
        found.add(entry, placesText(*listed, outside, true) +
                             (outside.size() == 1 ? " is" : " are") +
                             " out of the range of \"CoefType\" " + std::string(word) + ", " +
                             std::string(range.shown));
    }
  }

  const bool palindrome = std::equal(listed->begin(), listed->end(), listed->rbegin(),
                                     [](const Coefficient& a, const Coefficient& b) {
                                       return a.value == b.value;
                                     });
  if (!isSymmetric && count >= 2 && palindrome)
    found.add(entry, "the " + std::to_string(count) + " coefficients equal their reverse, but " +
                         printable(block.className) +
                         " is an asymmetric block: a symmetric one is given the first " +
                         std::to_string((count + 1) / 2));

  if (isHalfBand && count == length && length % 2 == 1 && length >= 3) {
    const int64_t centre = (length - 1) / 2;
    std::vector<size_t> notZero;
    for (int64_t at = 0; at < length; ++at) {
      const int64_t distance = at > centre ? at - centre : centre - at;
      if (distance != 0 && distance % 2 == 0 && (*listed)[static_cast<size_t>(at)].value != 0)
        notZero.push_back(static_cast<size_t>(at));
    }
    if (!notZero.empty())
      found.add(entry, placesText(*listed, notZero, false) +
                           (notZero.size() == 1 ? " is" : " are") +
                           " not 0, where a half-band filter has a zero at every second tap "
                           "from its centre tap [" + std::to_string(centre) + "]");
  }
}

}  // namespace

std::string fileNameFault(std::string_view designName) {
  std::vector<std::string> faults;
  if (designName.find('/') != std::string_view::npos) faults.emplace_back("holds a \"/\"");
  bool control = false;
  bool utf8 = true;
  for (std::string_view rest = designName; !rest.empty();) {
    const size_t length = utf8SequenceLength(rest);
    const auto byte = static_cast<unsigned char>(rest[0]);
    control = control || byte < 0x20 || byte == 0x7f;
    utf8 = utf8 && length != 0;
    rest.remove_prefix(std::max<size_t>(length, 1));
  }
  if (control) faults.emplace_back("holds a control character");
  if (!utf8) faults.emplace_back("is not UTF-8");
  if (designName.size() + kDesignSuffix.size() > kFileNameMax)
    faults.push_back("is " + std::to_string(designName.size()) + " bytes long, " +
                     std::to_string(designName.size() + kDesignSuffix.size()) + " with \"" +
                     std::string(kDesignSuffix) + "\", more than the " +
                     std::to_string(kFileNameMax) + " bytes of a file name");
  std::string text;
  for (size_t at = 0; at < faults.size(); ++at)
    (text += at == 0 ? "" : at + 1 == faults.size() ? " and " : ", ") += faults[at];
  return text;
}

std::vector<Warning> warningsOf(const rapidjson::Value& description, const CatalogueEntry& block,
                                const Verdict& verdict, const rapidjson::Value& design) {
  std::string instance;
  if (description.IsObject())
    if (const rapidjson::Value* name = detail::findMember(description, "instance_name");
        name != nullptr && name->IsString())
      instance = printable(upToNul(detail::stringOf(*name)));
  Found found(std::move(instance));
  const std::vector<Entry> entries = entriesOf(description, block);
  const bool readable = verdict.kind == Verdict::Kind::Readable;

  for (const Entry& entry : entries) {
    ignoredTail(entry, found);
    for (const WrappedNumber& rule : kWrappedNumbers)
      if (applies(rule, block, entry)) wrappedNumber(rule, entry, found);
  }
  // The rules about a value that counts: the last entry of its name.
  const auto counting = [&](const auto& rules, const auto& check) {
    for (const auto& rule : rules)
      if (rule.family == block.family)
        if (const Entry* entry = lastOf(entries, rule.parameter)) check(rule, *entry);
  };
  counting(kDefaultedCodes, [&](const DefaultedCode& rule, const Entry& entry) {
    defaultedCode(rule, entry, found);
  });
  if (readable) {
    counting(kFixableByBlock, [&](const FixableByBlock& rule, const Entry& entry) {
      fixedByBlock(rule, entry, block, design, found);
    });
    counting(kCoefficientRules, [&](const CoefficientRules& rule, const Entry& entry) {
      coefficients(rule, entry, block, design, found);
    });
    if (const std::string fault = fileNameFault(verdict.designName); !fault.empty())
      found.addAboutName("the design name " + inDoubleQuotes(verdict.designName) + " " + fault +
                         ", so the flow cannot store it as a file name");
  }
  return found.take();
}

}  // namespace morvalen::synth
