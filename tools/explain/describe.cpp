// SPDX-License-Identifier: Apache-2.0
#include "explain/describe.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace morvalen::synth {
namespace {

// A parameter entry of a probe description.
struct Given {
  // A view into the catalogue's rows or a table's condition, which must outlive the probe; the
  // value is owned because it is made up on the spot.
  std::string_view name;
  std::string value;
};

// A small description: what the lists hold.
struct Probe {
  std::vector<Given> templateParams;
  std::vector<Given> constructorParams;
};

// Every value is written as a JSON string, numbers too, so 5 goes in as "5". Names and values are
// copied into `pool`, so the list does not depend on `entries` afterwards, but it must not outlive
// the pool's document.
rapidjson::Value entriesOf(const std::vector<Given>& entries,
                           rapidjson::Document::AllocatorType& pool) {
  rapidjson::Value list(rapidjson::kArrayType);
  for (const Given& given : entries) {
    rapidjson::Value entry(rapidjson::kObjectType);
    entry.AddMember("name",
                    rapidjson::Value(given.name.data(),
                                     static_cast<rapidjson::SizeType>(given.name.size()), pool),
                    pool);
    entry.AddMember("value", rapidjson::Value(given.value.c_str(), pool), pool);
    // PushBack moves the entry and leaves it null, which is why each turn of the loop builds a new
    // one.
    list.PushBack(entry, pool);
  }
  return list;
}

// The "Design-Spec" the block makes of the probe, copied into its own document; nothing when
// the block refuses it or a value does not convert.
std::optional<rapidjson::Document> designSpecOf(const CatalogueEntry& entry, const Probe& probe) {
  // Holds just enough of a description for the recipe to work on: the two names and the two lists,
  // either of which may be empty.
  rapidjson::Document description;
  description.SetObject();
  auto& pool = description.GetAllocator();
  description.AddMember("instance_name", "describe", pool);
  description.AddMember(
      "class_name",
      rapidjson::Value(entry.className.data(),
                       static_cast<rapidjson::SizeType>(entry.className.size()), pool),
      pool);
  description.AddMember("tmpl_params", entriesOf(probe.templateParams, pool), pool);
  description.AddMember("ctor_params", entriesOf(probe.constructorParams, pool), pool);
  rapidjson::Document design;
  try {
    // A refusal comes back as false or as one of the two exceptions that the standard number
    // conversions throw. All of them become an empty result, as probing with unsuitable values is
    // expected here; any other exception passes through.
    if (!entry.recipe->designFrom(description, design, nullptr)) return std::nullopt;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
  if (!design.IsObject() || !design.HasMember("Design-Spec")) return std::nullopt;
  rapidjson::Document copy;
  // Copied with the copy's own allocator, because `design` and the memory of its values end with
  // this function.
  copy.CopyFrom(design["Design-Spec"], copy.GetAllocator());
  return copy;
}

// The members whose value differs between two "Design-Spec" objects, or that only one has.
std::vector<std::string> changedMembers(const rapidjson::Value& before,
                                        const rapidjson::Value& after) {
  // Lists the new and changed members in the order of `after`, then those only `before` has: from
  // {a:1, b:2} to {b:3, c:4} gives b, c, a. The order matters to parameterMembers, which takes the
  // first name.
  std::vector<std::string> changed;
  for (const auto& member : after.GetObject()) {
    const auto old = before.FindMember(member.name);
    if (old == before.MemberEnd() || old->value != member.value)
      changed.emplace_back(member.name.GetString());
  }
  for (const auto& member : before.GetObject())
    if (!after.HasMember(member.name)) changed.emplace_back(member.name.GetString());
  return changed;
}

// "Name=code" of a table's condition, as the entry that chooses the table.
std::vector<Given> choosing(std::string_view when) {
  // Split at the first equals sign: "Mode=2" gives the entry Mode with the value "2". A condition
  // without one, such as an empty one, needs no choosing entry.
  const size_t equals = when.find('=');
  if (equals == std::string_view::npos) return {};
  return {{when.substr(0, equals), std::string(when.substr(equals + 1))}};
}

// A probe of one table with `given` in its list, after the entry that chooses the table.
Probe probeOf(const TableInfo& table, std::optional<Given> given) {
  Probe probe;
  // The choosing entry goes among the template parameters even when the table itself describes the
  // constructor's.
  probe.templateParams = choosing(table.when);
  if (given)
    (table.list == "ctor_params" ? probe.constructorParams : probe.templateParams)
        .push_back(std::move(*given));
  return probe;
}

// A value text that differs from the starting value, in the row's own kind.
std::string changedValue(Conversion conversion, const StartingValue& start) {
  switch (conversion) {
    case Conversion::Integer:
      // One more than the start, except at the largest int32_t, where adding would overflow:
      // 2147483647 gives 2147483646, and 7 gives 8.
      return std::to_string(start.integer == std::numeric_limits<int32_t>::max()
                                ? start.integer - 1
                                : start.integer + 1);
    case Conversion::NonZero:
    case Conversion::ExactlyOne:
      // Both kinds of flag are flipped with the same two texts, which read as off and on under
      // either rule.
      return start.flag ? "0" : "1";
    case Conversion::TypeWord:
      return start.text == "x" ? "y" : "x";
    case Conversion::Ignored:
      break;
  }
  return "x";
}

// Finds what a parameter sets by experiment: one design is made without the parameter and one with
// a changed value, and the members that differ are the answer. This supposes that the row's
// starting value is what a design without the entry has. An empty answer means that nothing
// differed or that the block refused one of the two probes.
std::vector<std::string> setsOf(const CatalogueEntry& entry, const TableInfo& table, size_t at) {
  const ParamInfo& row = table.params[at];
  const std::optional<rapidjson::Document> before = designSpecOf(entry, probeOf(table, {}));
  const std::optional<rapidjson::Document> after = designSpecOf(
      entry, probeOf(table, Given{row.name, changedValue(row.conversion, table.startOf(at))}));
  if (!before || !after) return {};
  return changedMembers(*before, *after);
}

// The values a code parameter accepts: when one of a few far values is refused, those near 0
// that the block accepts.
std::vector<int32_t> codesOf(const CatalogueEntry& entry, const TableInfo& table,
                             const ParamInfo& row) {
  if (row.conversion != Conversion::Integer) return {};
  // Each call makes a whole design, so a row with restricted codes costs over a hundred of them;
  // the result is meant to be computed once and kept.
  const auto accepted = [&](int64_t value) {
    return designSpecOf(entry, probeOf(table, Given{row.name, std::to_string(value)})).has_value();
  };
  constexpr int64_t far[] = {-1, 1000, std::numeric_limits<int32_t>::min(),
                             std::numeric_limits<int32_t>::max()};
  // Stops at the first refusal. When all four are accepted the parameter is taken as unrestricted
  // and the list stays empty; a block that takes only 0, 1 and 2 refuses -1 at once, and the scan
  // below then finds {0, 1, 2}.
  if (std::all_of(std::begin(far), std::end(far), accepted)) return {};
  std::vector<int32_t> codes;
  for (int32_t value = -64; value <= 64; ++value)
    if (accepted(value)) codes.push_back(value);
  return codes;
}

// The text is JSON, so a string keeps its quotes while the number 1 gives 1 and a true flag gives
// true. firKind compares against these texts.
std::string jsonText(const rapidjson::Value& value) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  value.Accept(writer);
  return text.GetString();
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Works in three steps that build on each other: probing each parameter collects the members that
// can be set, the default design's other members are then the fixed ones, and only then can a
// parameter without effect be matched with what the block fixes. The result points to `entry`,
// which must outlive it.
BlockDescription describeBlock(const CatalogueEntry& entry) {
  BlockDescription block;
  block.entry = &entry;
  std::vector<std::string> settable;
  for (const TableInfo& table : entry.recipe->tables) {
    ParameterList list{table.list, table.when, {}};
    block.readsConstructorParams |= table.list == "ctor_params";
    for (size_t at = 0; at < table.params.size(); ++at) {
      const ParamInfo& row = table.params[at];
      ParameterDescription parameter{row.name,
                                     row.conversion,
                                     table.startOf(at),
                                     setsOf(entry, table, at),
                                     {},
                                     codesOf(entry, table, row),
                                     row.meaning};
      // Collected across all the tables, since a member that any one of them can set is not fixed.
      // This must come before the parameter is moved into the list.
      for (const std::string& member : parameter.sets)
        if (!contains(settable, member)) settable.push_back(member);
      list.params.push_back(std::move(parameter));
    }
    block.lists.push_back(std::move(list));
  }

  // The probe is empty, so the values are those of the block's defaults. If the block refuses it,
  // nothing is listed as fixed, and the search below then finds no match either.
  if (const auto spec = designSpecOf(entry, {}))
    for (const auto& member : spec->GetObject())
      if (!contains(settable, member.name.GetString()))
        block.fixed.push_back({member.name.GetString(), jsonText(member.value)});

  // A parameter that sets nothing here may set, in a sibling of the family, what this block fixes.
  const auto isFixed = [&](const std::string& member) {
    return std::any_of(block.fixed.begin(), block.fixed.end(),
                       [&](const FixedMember& fixed) { return fixed.member == member; });
  };
  // Walked by index because the same two positions address the matching table and row in a
  // sibling.
  for (size_t t = 0; t < block.lists.size(); ++t)
    for (size_t r = 0; r < block.lists[t].params.size(); ++r) {
      ParameterDescription& parameter = block.lists[t].params[r];
      if (!parameter.sets.empty() || parameter.conversion == Conversion::Ignored) continue;
      for (const CatalogueEntry& sibling : catalogue()) {
        // Compares the address of the tables, not their content: only a block sharing the very
        // same array is a sibling, which keeps the positions t and r valid for it. The block
        // itself passes this test too, but its own answer is empty and so is skipped.
        if (sibling.recipe->tables.data() != entry.recipe->tables.data()) continue;
        const std::vector<std::string> there = setsOf(sibling, sibling.recipe->tables[t], r);
        // All the members the sibling's parameter sets must be fixed here; one that is not rules
        // the sibling out. The first sibling that fits decides.
        if (!there.empty() && std::all_of(there.begin(), there.end(), isFixed)) {
          parameter.fixedHere = there;
          break;
        }
      }
    }
  return block;
}

std::vector<ParameterMember> parameterMembers(const BlockDescription& block) {
  std::vector<ParameterMember> members;
  for (const ParameterList& list : block.lists)
    for (const ParameterDescription& parameter : list.params) {
      // What the parameter sets in this block comes first; what it would set in a sibling stands
      // in only when that is empty.
      const std::vector<std::string>& carried =
          parameter.sets.empty() ? parameter.fixedHere : parameter.sets;
      // A name found in several tables is listed once, with the first table where it carries a
      // member. An earlier row that carries none does not block a later one.
      const bool listed =
          std::any_of(members.begin(), members.end(),
                      [&](const ParameterMember& m) { return m.parameter == parameter.name; });
      if (!carried.empty() && !listed) members.push_back({parameter.name, carried.front()});
    }
  return members;
}

// Judges the kind from the fixed members alone, so the block must come from describeBlock with
// them filled in. A block of another family gets an empty string.
std::string firKind(const BlockDescription& block) {
  if (block.entry->family != "fir") return {};
  // A factor the block fixes at 1 is no rate change; one it reads or fixes otherwise is.
  const auto fixedValue = [&](std::string_view member) -> std::optional<std::string> {
    for (const FixedMember& fixed : block.fixed)
      if (fixed.member == member) return fixed.value;
    return std::nullopt;
  };
  // A member that is not fixed gives an empty optional, which differs from "1" and so counts as a
  // rate change. With interpolation fixed at 1 and decimation read from a parameter, the kind is
  // "decimating".
  const auto changes = [&](std::string_view member) { return fixedValue(member) != "1"; };
  const bool interpolates = changes("Interpolation-Factor");
  const bool decimates = changes("Decimation-Factor");
  const std::string_view kind = interpolates && decimates ? "fractional interpolating"
                                : interpolates            ? "interpolating"
                                : decimates               ? "decimating"
                                                          : "single-rate";
  // Only a flag fixed at true earns the prefix; a block where a parameter sets it is named
  // without.
  return (fixedValue("HalfBand") == "true" ? "half-band " : "") + std::string(kind);
}

}  // namespace morvalen::synth
