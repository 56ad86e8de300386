// SPDX-License-Identifier: Apache-2.0
#include "explain/explain.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <span>
#include <stdexcept>

#include "text/text.hpp"

namespace morvalen::synth {
namespace {

using Kind = Refusal::Kind;

// Gives the type with its article, so that callers can put it straight after "is". RapidJSON has
// separate types for false and true, and both read as "a boolean".
std::string typeOf(rapidjson::Type type) {
  switch (type) {
    case rapidjson::kNullType: return "null";
    case rapidjson::kFalseType:
    case rapidjson::kTrueType: return "a boolean";
    case rapidjson::kObjectType: return "an object";
    case rapidjson::kArrayType: return "an array";
    case rapidjson::kStringType: return "a string";
    case rapidjson::kNumberType: return "a number";
  }
  return "a value";
}

// Any list but "tmpl_params" counts as the constructor's, so callers must not pass members such as
// "instance_name".
std::string_view parameterWord(std::string_view list) {
  return list == "tmpl_params" ? "template parameter" : "constructor parameter";
}

// Folds byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative char values other than EOF.
std::string lower(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

// "tmpl_params[3]", then the entry's name when it has one.
std::string entryOf(const Refusal& refusal) {
  std::string entry = std::string(refusal.member) + '[' + std::to_string(refusal.position) + ']';
  if (refusal.name) (entry += ' ') += inDoubleQuotes(*refusal.name);
  return entry;
}

// " with InterfaceType=1" when the constructor-parameter list was chosen by a template parameter.
std::string choiceOf(const Refusal& refusal) {
  if (refusal.parameter.empty() || refusal.member != "ctor_params") return {};
  return " with " + std::string(refusal.parameter) + '=' + std::to_string(refusal.code);
}

// One accepted name, where it is accepted.
struct Candidate {
  std::string_view name;
  const TableInfo* table;
  bool applies;  // accepted in the list and under the choice the refusal was made in
};

// Gathers the names of every table of the block, not only the one the refusal was made in, so that
// suggestionFor can also point to a name accepted elsewhere. The candidates point into the block's
// tables and must not outlive them.
std::vector<Candidate> candidatesFor(const Refusal& refusal, const CatalogueEntry& block) {
  // Spelled as TableInfo::when spells a condition: parameter InterfaceType with code 1 gives
  // "InterfaceType=1". Without a choosing parameter it is empty, and only unconditional tables of
  // the list apply.
  const std::string chosen =
      refusal.parameter.empty() ? "" : std::string(refusal.parameter) + '=' +
                                           std::to_string(refusal.code);
  std::vector<Candidate> all;
  for (const TableInfo& table : block.recipe->tables) {
    const bool applies =
        table.list == refusal.member && (table.when.empty() || table.when == chosen);
    for (const ParamInfo& param : table.params) all.push_back({param.name, &table, applies});
  }
  return all;
}

// Where a candidate that does not apply is accepted: "a template parameter (in "tmpl_params")",
// or, in the refusal's own list, "one with InterfaceType=0".
std::string placeOf(const Candidate& candidate, const Refusal& refusal) {
  // Callers pass only candidates that do not apply. One from the refusal's own list therefore has
  // a condition that differs from the choice made, so `when` is not empty here.
  if (candidate.table->list == refusal.member)
    return "one with " + std::string(candidate.table->when);
  std::string place = "a " + std::string(parameterWord(candidate.table->list));
  if (!candidate.table->when.empty()) place += " with " + std::string(candidate.table->when);
  return place + " (in \"" + std::string(candidate.table->list) + "\")";
}

// Joins the quoted names with commas and a final "or": three names give "A", "B" or "C". One name
// stands alone.
std::string alternatives(const std::vector<const Candidate*>& names) {
  std::string text;
  for (size_t at = 0; at < names.size(); ++at) {
    if (at > 0) text += at + 1 == names.size() ? " or " : ", ";
    text += inDoubleQuotes(names[at]->name);
  }
  return text;
}

// What to write instead of an unknown name: the same name where it is accepted, the same name in
// another case, the closest names within a small edit distance, or else the accepted names.
std::string suggestionFor(std::string_view name, const Refusal& refusal,
                          const CatalogueEntry& block) {
  const std::vector<Candidate> all = candidatesFor(refusal, block);
  for (const Candidate& candidate : all)
    if (!candidate.applies && candidate.name == name) return "; it is " + placeOf(candidate, refusal);

  for (const bool applying : {true, false}) {
    std::vector<const Candidate*> these;
    for (const Candidate& candidate : all)
      if (candidate.applies == applying) these.push_back(&candidate);
    std::vector<const Candidate*> closest;
    for (const size_t at : closestNames(name.size(), these.size(), [&](size_t i) {
           return editDistance(name, these[i]->name);
         }))
      closest.push_back(these[at]);
    if (closest.empty()) continue;
    std::string text = "; did you mean " + alternatives(closest);
    if (!applying && closest.size() == 1) text += ", " + placeOf(*closest.front(), refusal);
    return text + '?';
  }

  std::vector<const Candidate*> accepted;
  for (const Candidate& candidate : all)
    if (candidate.applies) accepted.push_back(&candidate);
  if (accepted.empty()) return {};
  std::string text = "; it accepts ";
  for (size_t at = 0; at < accepted.size(); ++at)
    (text += at > 0 ? ", " : "") += inDoubleQuotes(accepted[at]->name);
  return text;
}

std::string conversionReason(const Refusal& refusal) {
  const std::string what = refusal.kind == Kind::NotAnInteger
                               ? " is not a decimal integer"
                               : " is out of the 32-bit range (-2147483648 to 2147483647)";
  return entryOf(refusal) + ": " + inDoubleQuotes(refusal.value) + what;
}

}  // namespace

// Works row by row, where cell j of row i is the distance between the first i characters of x and
// the first j of y. Only the last two rows are needed to fill the next, so three buffers are
// enough.
size_t editDistance(std::string_view a, std::string_view b) {
  const std::string x = lower(a);
  const std::string y = lower(b);
  // Three rows of the table: two back, the previous, this one.
  std::vector<size_t> before(y.size() + 1), previous(y.size() + 1), current(y.size() + 1);
  // Row 0: reaching j characters from an empty name takes j insertions. If x is empty, this row is
  // already the answer.
  for (size_t j = 0; j <= y.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      const size_t substitution = previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
      // A swap of neighbours costs one edit from the cell two rows and two columns back: "ab" to
      // "ba" gives 0 + 1 = 1, where substitutions alone would give 2.
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    // The order matters: `before` takes the previous row first, then `previous` takes the new one.
    // `current` is left with the oldest row, which the next round overwrites in full.
    before.swap(previous);
    previous.swap(current);
  }
  return previous[y.size()];
}

namespace {

std::string_view lastPart(std::string_view className) {
  const size_t colons = className.rfind("::");
  return colons == std::string_view::npos ? className : className.substr(colons + 2);
}

}  // namespace

ClassLookup lookUpClass(std::string_view name) {
  if (const CatalogueEntry* block = findBlock(name)) return {block, {}};
  const CatalogueEntry* found = nullptr;
  size_t count = 0;
  if (name.find("::") == std::string_view::npos)
    for (const CatalogueEntry& entry : catalogue())
      if (lastPart(entry.className) == name) {
        found = &entry;
        ++count;
      }
  if (count == 1) return {found, {}};
  return {nullptr, unknownClassMessage(name)};
}

std::vector<size_t> closestNames(size_t length, size_t count,
                                 const std::function<size_t(size_t)>& distanceOf) {
  const size_t limit = length <= 4 ? 1 : 2;
  size_t best = limit + 1;
  std::vector<size_t> closest;
  for (size_t i = 0; i < count; ++i) {
    const size_t distance = distanceOf(i);
    if (distance < best) closest.clear();
    if (distance <= std::min(best, limit)) {
      best = distance;
      closest.push_back(i);
    }
  }
  return closest;
}

std::string unknownClassMessage(std::string_view name) {
  // The closest classes, by their whole names or by their last parts.
  const std::string_view part = lastPart(name);
  const std::span<const CatalogueEntry> entries = catalogue();
  std::vector<std::string_view> closest;
  for (const size_t at : closestNames(part.size(), entries.size(), [&](size_t i) {
         return std::min(editDistance(name, entries[i].className),
                         editDistance(part, lastPart(entries[i].className)));
       }))
    closest.push_back(entries[at].className);
  std::string text = "unknown class " + printable(name);
  for (size_t at = 0; at < closest.size(); ++at)
    (text += at == 0 ? "; did you mean " : at + 1 == closest.size() ? " or " : ", ") +=
        inDoubleQuotes(closest[at]);
  if (!closest.empty()) text += '?';
  return text + " (morvalen-synth --list shows the classes)";
}

std::string refusalReason(const Refusal& refusal, const CatalogueEntry& block) {
  const std::string member = inDoubleQuotes(refusal.member);
  switch (refusal.kind) {
    case Kind::None:
      break;
    case Kind::NotAnObject:
      return "the description is " + typeOf(refusal.found) + ", not an object";
    case Kind::MissingMember:
      // These two members are answered first because parameterWord would call them constructor
      // parameters.
      if (refusal.member == "instance_name") return "no " + member + " (a string)";
      if (refusal.member == "class_name") return "no " + member;
      return "no " + member + ": " + std::string(block.className) + " reads its " +
             std::string(parameterWord(refusal.member)) +
             "s from an array of {\"name\": ..., \"value\": ...} objects there";
    case Kind::MemberType:
      return member + " is " + typeOf(refusal.found) + ", not " +
             (refusal.member == "instance_name" ? "a string" : "an array");
    case Kind::EntryNotObject:
      return entryOf(refusal) + " is " + typeOf(refusal.found) +
             ", not an object {\"name\": ..., \"value\": ...}";
    case Kind::EntryFieldMissing:
      return entryOf(refusal) + " has no " + inDoubleQuotes(refusal.field);
    case Kind::EntryFieldType:
      return entryOf(refusal) + ": " + inDoubleQuotes(refusal.field) + " is " + typeOf(refusal.found) +
             ", not a string";
    // entryOf is not used here, as it would quote the name a second time. The message quotes the
    // whole name, while the suggestion is sought for what upToNul makes of it.
    case Kind::UnknownName: {
      const std::string_view name = refusal.name.value_or("");
      return std::string(refusal.member) + '[' + std::to_string(refusal.position) + "]: " +
             inDoubleQuotes(name) + " is not a " + std::string(parameterWord(refusal.member)) +
             " of " + printable(block.className) + choiceOf(refusal) +
             suggestionFor(upToNul(name), refusal, block);
    }
    // Names the conditions under which the block does have constructor parameters, such as
    // "InterfaceType=0 or InterfaceType=1"; the clause is left out when there are none.
    case Kind::NoConstructorList: {
      std::vector<std::string_view> choices;
      for (const TableInfo& table : block.recipe->tables)
        if (table.list == "ctor_params" && !table.when.empty()) choices.push_back(table.when);
      std::string known;
      for (size_t at = 0; at < choices.size(); ++at)
        (known += at == 0 ? "" : at + 1 == choices.size() ? " or " : ", ") += choices[at];
      return inDoubleQuotes(refusal.parameter) + " is " + std::to_string(refusal.code) + ", for which " +
             printable(block.className) + " has no constructor parameters" +
             (known.empty() ? "" : "; it has them for " + known);
    }
    case Kind::Unexpressible:
      return inDoubleQuotes(refusal.parameter) + " is " + std::to_string(refusal.code) +
             ", which the design cannot express; it takes " + std::string(refusal.accepted);
    case Kind::NotAnInteger:
    case Kind::OutOfRange:
      return conversionReason(refusal);
  }
  // Kind::None ends here, so a refusal without recorded facts still gets a message.
  return "the design document cannot be built from these parameters";
}

namespace {

// What the block's reading makes of the description: its kind, and the design name when it
// reads; `why` gets the facts of a refusal when given.
Verdict judged(const rapidjson::Value& description, const CatalogueEntry& block,
               rapidjson::Document& design, Refusal* why) {
  // The kind starts as Readable, and only the paths without a design name change it. Exceptions
  // other than the two conversion errors, std::bad_alloc among them, pass to the caller.
  Verdict verdict;
  try {
    std::optional<std::string> designName = block.recipe->designFrom(description, design, why);
    if (designName) {
      verdict.designName = std::move(*designName);
      return verdict;
    }
    verdict.kind = Verdict::Kind::Refused;
  } catch (const std::invalid_argument&) {
    verdict.kind = Verdict::Kind::ConversionError;
  } catch (const std::out_of_range&) {
    verdict.kind = Verdict::Kind::ConversionError;
  }
  return verdict;
}

}  // namespace

Verdict verdictWithoutReason(const rapidjson::Value& description, const CatalogueEntry& block,
                             rapidjson::Document& design) {
  return judged(description, block, design, nullptr);
}

Verdict explain(const rapidjson::Value& description, const CatalogueEntry& block,
                rapidjson::Document& design, std::vector<ReadEntry>* read) {
  // The refusal carries `read` into the reader. It is copied into the verdict before the text is
  // made, and its kind, not the exception caught, decides how a conversion error is worded.
  Refusal refusal;
  refusal.read = read;
  Verdict verdict = judged(description, block, design, &refusal);
  verdict.refusal = refusal;
  verdict.text = verdict.kind == Verdict::Kind::Readable ? printable(verdict.designName)
                                                         : refusalReason(verdict.refusal, block);
  return verdict;
}

}  // namespace morvalen::synth
