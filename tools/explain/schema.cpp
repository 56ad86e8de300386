// SPDX-License-Identifier: Apache-2.0
#include "explain/schema.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "explain/describe.hpp"
#include "explain/taps.hpp"
#include "explain/warnings.hpp"

namespace morvalen::synth {
namespace {

using Pool = rapidjson::Document::AllocatorType;
using rapidjson::Value;

constexpr std::string_view kDraft = "https://json-schema.org/draft/2020-12/schema";
// The white space strtol skips: space, \t, \n, \v, \f, \r.
constexpr std::string_view kSpace = R"([\t\n\x0b\f\r ]*)";

// The magnitudes up to `bound` (ten digits), without leading zeros, as one group.
std::string atMost(std::string_view bound) {
  // Appended piece by piece: a literal + a temporary string draws a false -Wrestrict at -O3.
  std::string pattern = "(?:[0-9]{1,";
  (pattern += std::to_string(bound.size() - 1)) += '}';
  // For each digit of the bound, one alternative keeps the digits before it, takes a smaller digit
  // there and lets the rest be free. For 2147483647 these are [0-1][0-9]{9}, 20[0-9]{8},
  // 21[0-3][0-9]{7} and so on to 214748364[0-6]. Shorter numbers are covered by the opening
  // alternative, and the bound itself is added at the end.
  for (size_t at = 0; at < bound.size(); ++at) {
    // No digit is smaller than 0, so this place adds no alternative.
    if (bound[at] == '0') continue;
    (pattern += '|') += bound.substr(0, at);
    // Below 1 there is just 0, written plainly instead of as a range of one.
    if (bound[at] == '1')
      pattern += '0';
    else
      ((pattern += "[0-") += static_cast<char>(bound[at] - 1)) += ']';
    const size_t rest = bound.size() - at - 1;
    if (rest > 0) ((pattern += "[0-9]{") += std::to_string(rest)) += '}';
  }
  // The closing parenthesis ends the group opened at the start, so a sign or zeros that a caller
  // puts in front apply to every alternative.
  return pattern + "|" + std::string(bound) + ")";
}

// A value text that reads as one of `codes`.
std::string codePattern(const std::vector<int32_t>& codes) {
  // `codes` must not be empty: an empty group would match a text without digits. valueSchema tests
  // for that first, and containsEntry passes exactly one code.
  std::string alternatives;
  for (const int32_t code : codes) {
    if (!alternatives.empty()) alternatives += "|";
    // Zero reads the same with either sign, so both are taken. Other codes allow leading zeros,
    // and a plus only when positive. A negative code is widened to 64 bits before it is negated,
    // since the lowest 32-bit value has no positive counterpart in 32 bits.
    if (code == 0)
      alternatives += "[+-]?0+";
    else if (code > 0)
      alternatives += R"(\+?0*)" + std::to_string(code);
    else
      alternatives += "-0*" + std::to_string(-int64_t{code});
  }
  // The look-ahead stops a code from matching the start of a longer number, while other text may
  // follow. With the codes 0 and 2, "+02" and "2x" match, but "20" does not.
  return "^" + std::string(kSpace) + "(?:" + alternatives + ")(?![0-9])";
}

// Copies the characters into the pool, so a temporary string may be passed; the value lives as
// long as the pool.
Value text(std::string_view value, Pool& pool) {
  return Value(value.data(), static_cast<rapidjson::SizeType>(value.size()), pool);
}

// A small builder of schema objects.
class Object {
 public:
  // Objects are built in chains of add() ended by take(). Values move from one object into another
  // without a copy, so everything that ends up in one schema must be made with the same pool.
  explicit Object(Pool& pool) : pool_(pool) {}
  Object& add(std::string_view key, Value value) {
    // AddMember moves the value in and does not look for an earlier member of the same key.
    value_.AddMember(text(key, pool_), value, pool_);
    return *this;
  }
  Object& add(std::string_view key, std::string_view value) { return add(key, text(value, pool_)); }
  // Takes the contents of the object given, which is spent afterwards and must not be added to
  // again.
  Object& add(std::string_view key, Object& value) { return add(key, value.take()); }
  // Moves the value out and leaves a null one behind, so this must be the last call on an object:
  // a member cannot be added to null.
  Value take() { return std::move(value_); }

 private:
  Pool& pool_;
  Value value_{rapidjson::kObjectType};
};

Value array(std::initializer_list<std::string_view> items, Pool& pool) {
  Value list(rapidjson::kArrayType);
  for (const std::string_view item : items) list.PushBack(text(item, pool), pool);
  return list;
}

// Escapes exactly the characters that ECMA-262 regular expressions, the dialect of JSON Schema,
// let stand for themselves after a backslash in Unicode mode. A hyphen stays plain, since its
// escape is an error there outside a class. "a.b" becomes "a\.b".
std::string regexEscaped(std::string_view name) {
  std::string escaped;
  for (const char c : name) {
    if (std::string_view(R"(^$\.*+?()[]{}|/)").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The entry "name" of a parameter: the name, or the name and a NUL followed by anything.
Value nameSchema(std::string_view name, Pool& pool) {
  // Two branches, since a plain prefix pattern would also take longer names: "Shift" and "Shift"
  // with a NUL and more text match, "Shifts" does not. The NUL is kept as the escape \x00 in the
  // pattern text, for the regex engine to read, and the pattern has no end anchor.
  Value choices(rapidjson::kArrayType);
  choices.PushBack(Object(pool).add("const", name).take(), pool);
  std::string pattern = "^";
  (pattern += regexEscaped(name)) += R"(\x00)";
  choices.PushBack(Object(pool).add("pattern", pattern).take(), pool);
  return Object(pool).add("anyOf", std::move(choices)).take();
}

Value valueSchema(const BlockDescription& block, const ParameterDescription& parameter,
                  Pool& pool) {
  // The order of the tests matters: coefficients come first because the reader takes whatever text
  // they hold, then codes, which are narrower than the plain decimal form a code parameter would
  // otherwise get.
  if (holdsCoefficients(*block.entry, parameter.name)) {
    // The reader takes any text here; the pattern is the form --check expects, a branch of its
    // own so that a description is valid exactly when the reader takes it.
    Value forms(rapidjson::kArrayType);
    forms.PushBack(Object(pool)
                       .add("title", "as the host writes them")
                       .add("description", "a brace list of integers, \"{-12, -1, 18}\"")
                       .add("pattern", coefficientsPattern())
                       .take(),
                   pool);
    // This branch has no constraint, so the whole "anyOf" accepts every value; the two branches
    // serve as notes to whoever reads or edits the schema.
    forms.PushBack(
        Object(pool)
            .add("title", "any other text")
            .add("description", "read and dropped like any other; --check warns about it")
            .take(),
        pool);
    return Object(pool).add("anyOf", std::move(forms)).take();
  }
  if (!parameter.codes.empty())
    return Object(pool)
        .add("description", "a decimal integer that reads as an accepted code")
        .add("pattern", codePattern(parameter.codes))
        .take();
  // The reference is resolved from the root of the document, so the root must carry "$defs". That
  // is why a class schema used as a part has none of its own.
  if (parameter.conversion == Conversion::Integer || parameter.conversion == Conversion::NonZero)
    return Object(pool).add("$ref", "#/$defs/decimal").take();
  // An empty schema accepts everything; that the value is a string is already demanded by
  // entrySchema.
  return Value(rapidjson::kObjectType);
}

// Builds one line from the parts that apply. A parameter that sets members A and B reads "...;
// starting value ...; sets A, B", with the fixed values after a colon when the block overrides it,
// and the meaning last.
std::string parameterNote(const BlockDescription& block, const ParameterDescription& parameter) {
  std::string note(kindOf(parameter.conversion));
  note += "; starting value " + startText(parameter);
  std::string sets;
  for (const std::string& member : parameter.sets) sets += (sets.empty() ? "" : ", ") + member;
  note += sets.empty() ? "; sets nothing in the design" : "; sets " + sets;
  if (!parameter.fixedHere.empty()) note += ": this block fixes " + fixedText(block, parameter);
  if (!parameter.meaning.empty()) (note += "; ") += parameter.meaning;
  return note;
}

// The schema of one entry of a list: an object with string "name" and "value", the name one of
// the list's, the value one its parameter converts.
Value entrySchema(const BlockDescription& block, const ParameterList& list, Pool& pool) {
  // Each row ties a name to the values allowed for that name. An entry with a known name and a bad
  // value fails its own row by the value and the others by the name, so the "anyOf" fails as a
  // whole.
  Value rows(rapidjson::kArrayType);
  for (const ParameterDescription& parameter : list.params)
    rows.PushBack(Object(pool)
                      .add("title", parameter.name)
                      .add("description", parameterNote(block, parameter))
                      .add("properties", Object(pool)
                                             .add("name", nameSchema(parameter.name, pool))
                                             .add("value", valueSchema(block, parameter, pool)))
                      .take(),
                  pool);
  // The type and "required" tests stand outside the rows because "properties" passes when a member
  // is absent: without them, an entry lacking its name or value would fit a row.
  return Object(pool)
      .add("type", "object")
      .add("required", array({"name", "value"}, pool))
      .add("properties", Object(pool)
                             .add("name", Object(pool).add("type", "string").take())
                             .add("value", Object(pool).add("type", "string").take()))
      .add("anyOf", std::move(rows))
      .take();
}

// "items" tests every entry, so an empty list is valid, and so is a name given twice.
Value listSchema(const BlockDescription& block, const ParameterList& list, Pool& pool) {
  return Object(pool).add("type", "array").add("items", entrySchema(block, list, pool)).take();
}

// "Name=code" of a list's condition.
std::optional<std::pair<std::string_view, int32_t>> chooserOf(std::string_view when) {
  // "P=2" gives "P" and 2. The name is a view into `when`, which must outlive it, and the text
  // after the sign must start with a number, or std::stoi throws.
  const size_t equals = when.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return std::pair{when.substr(0, equals), std::stoi(std::string(when.substr(equals + 1)))};
}

// "tmpl_params" holds an entry of `name`, reading as `code` when one is given.
Value containsEntry(std::string_view name, std::optional<int32_t> code, Pool& pool) {
  // One fitting entry anywhere in the list satisfies "contains". Without a code just the name is
  // tested, which lets constructorChoice ask whether the parameter is named at all.
  Object properties(pool);
  properties.add("name", nameSchema(name, pool));
  if (code) properties.add("value", Object(pool).add("pattern", codePattern({*code})).take());
  return Object(pool)
      .add("contains", Object(pool).add("type", "object").add("properties", properties))
      .take();
}

// The constructor lists chosen by a template parameter's code: one branch per list, taken when
// an entry gives its code, or, for the starting value's list, when no entry names the parameter.
Value constructorChoice(const BlockDescription& block, Pool& pool) {
  Value branches(rapidjson::kArrayType);
  for (const ParameterList& list : block.lists) {
    const auto chooser = chooserOf(list.when);
    // Lists without a condition are left to classSchema. A block with no conditional constructor
    // list gives an empty array, and the caller then writes no "anyOf", which must not be empty in
    // a schema.
    if (list.list != "ctor_params" || !chooser) continue;
    // Looks up the value the chooser has before an entry sets it, among the template parameters of
    // all lists; it stays 0 when none has that name.
    int32_t start = 0;
    for (const ParameterList& other : block.lists)
      for (const ParameterDescription& parameter : other.params)
        if (other.list == "tmpl_params" && parameter.name == chooser->first)
          start = parameter.start.integer;
    Value chosen = containsEntry(chooser->first, chooser->second, pool);
    // Leaving the parameter out means its starting value. If P starts at 0 and the lists are for
    // P=0 and P=1, an empty "tmpl_params" fits the P=0 branch through the "not", and fails the P=1
    // branch.
    if (chooser->second == start) {
      Value either(rapidjson::kArrayType);
      // PushBack moves `chosen` out and leaves it null; it is assigned anew below.
      either.PushBack(chosen, pool);
      either.PushBack(
          Object(pool).add("not", containsEntry(chooser->first, std::nullopt, pool)).take(), pool);
      chosen = Object(pool).add("anyOf", std::move(either)).take();
    }
    // A branch holds when both the code and the constructor list fit it. With a code that has no
    // branch, none holds and the description is invalid.
    branches.PushBack(
        Object(pool)
            .add("description", "\"ctor_params\" when " + std::string(chooser->first) + " is " +
                                    std::to_string(chooser->second))
            .add("properties", Object(pool)
                                   .add("tmpl_params", std::move(chosen))
                                   .add("ctor_params", listSchema(block, list, pool)))
            .take(),
        pool);
  }
  return branches;
}

constexpr std::string_view kDifferences =
    "Valid exactly when the plug-in reads the description, fixes its block's fields and builds "
    "its design document, but for descriptions that give a member twice: the plug-in reads the "
    "first \"instance_name\", \"tmpl_params\", \"ctor_params\", \"name\" and \"value\" of an "
    "object, where JSON Schema validators see what their JSON parser keeps (mostly the last); "
    "a parameter given twice counts with its last value in the plug-in, where here every entry "
    "of a code parameter must hold an accepted code, and with two codes that choose different "
    "constructor lists either list is valid. The synthesis flow may still refuse a valid "
    "description (the stand-in flow refuses a design name that is not a plain file name).";

// Declared ahead because classSchema needs it for a whole document.
Value definitions(Pool& pool);

// The class's schema; a whole document's with "$schema" and "$defs", else a part of another's.
Value classSchema(const CatalogueEntry& entry, Pool& pool, bool whole) {
  const BlockDescription block = describeBlock(entry);
  Object properties(pool);
  properties.add("instance_name",
                 Object(pool)
                     .add("type", "string")
                     .add("description",
                          "the instance's name; the design name is \"morvalen_\", its "
                          "\"::\"-separated pieces each followed by \"_\", then \"graph\"")
                     .take());
  properties.add("class_name", Object(pool).add("const", entry.className).take());
  Value choice(rapidjson::kArrayType);
  for (const ParameterList& list : block.lists) {
    // A conditional list is held here to being an array. Its entries are tested in the branches of
    // constructorChoice, since what they may be depends on the template parameters.
    if (list.when.empty())
      properties.add(list.list, listSchema(block, list, pool));
    else
      properties.add(list.list, Object(pool).add("type", "array").take());
  }
  // The member is described but not constrained, and is left out of "required" below to match.
  if (!block.readsConstructorParams)
    properties.add("ctor_params",
                   Object(pool).add("description", "never read: any value, or none").take());
  Object schema(pool);
  if (whole) schema.add("$schema", kDraft);
  schema.add("title", "Instance description of " + std::string(entry.className))
      .add("description", kDifferences)
      .add("type", "object")
      .add("required",
           block.readsConstructorParams
               ? array({"instance_name", "class_name", "tmpl_params", "ctor_params"}, pool)
               : array({"instance_name", "class_name", "tmpl_params"}, pool))
      .add("properties", properties);
  // Stands beside "properties" in the same schema, so a description must meet both: the general
  // shape and one of the constructor branches.
  Value branches = constructorChoice(block, pool);
  if (!branches.Empty()) schema.add("anyOf", std::move(branches));
  if (whole) schema.add("$defs", definitions(pool));
  return schema.take();
}

Value definitions(Pool& pool) {
  return Object(pool)
      .add("decimal",
           Object(pool)
               .add("description",
                    "a decimal integer text as the plug-in converts it: white space (space, tab, "
                    "line feed, vertical tab, form feed, carriage return), an optional sign, then "
                    "digits whose value fits 32 bits; anything may follow the digits, so \"12abc\" "
                    "reads as 12, \"1.5\" as 1 and \"0x10\" as 0")
               .add("type", "string")
               .add("pattern", decimalPattern())
               .take())
      .take();
}

std::string prettyText(const Value& schema) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 2);
  schema.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace

// The two signs have different bounds, as 32-bit integers reach one further below zero:
// "-2147483648" matches and "2147483648" does not. Zeros before the digits are taken outside the
// bounded group, so "0000000000012" still reads. The look-ahead makes the engine try the longer
// alternatives instead of stopping within a number.
std::string decimalPattern() {
  return "^" + std::string(kSpace) + R"((?:\+?0*)" + atMost("2147483647") + "|-0*" +
         atMost("2147483648") + ")(?![0-9])";
}

std::string instanceSchema(const CatalogueEntry& entry) {
  // The document serves just as the owner of the pool, and must live until the text has been made.
  rapidjson::Document schema;
  return prettyText(classSchema(entry, schema.GetAllocator(), true));
}

std::string anyInstanceSchema() {
  rapidjson::Document schema;
  schema.SetObject();
  Pool& pool = schema.GetAllocator();
  Value classes(rapidjson::kArrayType);
  Value choices(rapidjson::kArrayType);
  for (const CatalogueEntry& entry : catalogue()) {
    classes.PushBack(text(entry.className, pool), pool);
    // An "if" that does not hold lets its branch pass, so of these only the one for the given
    // class tests anything. "required" inside the "if" is needed because "properties" alone would
    // hold for a description without a class. An unknown class passes every branch; the "enum"
    // below is what rejects it.
    choices.PushBack(
        Object(pool)
            .add("if",
                 Object(pool)
                     .add("required", array({"class_name"}, pool))
                     .add("properties",
                          Object(pool).add("class_name",
                                           Object(pool).add("const", entry.className).take())))
            .add("then", classSchema(entry, pool, false))
            .take(),
        pool);
  }
  schema.AddMember("$schema", text(kDraft, pool), pool);
  schema.AddMember("title", "Instance description of a morvalen-ip block", pool);
  schema.AddMember(
      "description",
      text("The class is chosen by \"class_name\". " + std::string(kDifferences), pool), pool);
  schema.AddMember("type", "object", pool);
  schema.AddMember("required", array({"class_name"}, pool), pool);
  schema.AddMember(
      "properties",
      Object(pool).add("class_name", Object(pool).add("enum", std::move(classes)).take()).take(),
      pool);
  schema.AddMember("allOf", choices, pool);
  // One copy at the root serves the references in all the class schemas.
  schema.AddMember("$defs", definitions(pool), pool);
  return prettyText(schema);
}

}  // namespace morvalen::synth
