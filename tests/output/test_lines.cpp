// SPDX-License-Identifier: Apache-2.0
// What morvalen-synth says about its input and its instances: each case a script, its exit
// status, a part of its message and a condition on what it wrote.
#include "shell_case.hpp"

namespace {

using morvalen::test::ShellCase;

class Lines : public morvalen::test::ShellCases {};

// The tool over the misbehaving flow, which takes any design name without a "/".
#define MISBEHAVING "$S --plugin '" MORVALEN_MISBEHAVING_PLUGIN "' "

// A mixer's description named $1 as its instance, with the rest of its members after it ($2).
constexpr const char* kMixer =
    R"(mixer() { printf '{"instance_name":"%s","class_name":"tq::morvalen::dds_mixer::DdsMixer",)"
    R"("tmpl_params":[{"name":"DataType","value":"cint16"}],)"
    R"("ctor_params":[{"name":"phaseIncr","value":"1024"}]%s}' "$1" "$2"; }; )";

// A FIR filter's description whose second template parameter is named $1.
constexpr const char* kFir =
    R"(fir() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); d["tmpl_params"][1]["name"]=sys.argv[2]; print(json.dumps(d))' "$E/fir_sr_sym.json" "$1"; }; )";

const std::string kCaseScripts[] = {
    // 0: two files with syntax errors
    "echo '{' > x.json; echo '[1,' > y.json; $S x.json y.json",
    // 1: three instances of one name
    std::string(kMixer) + "{ echo '['; mixer a; echo ,; mixer a; echo ,; mixer a; echo ']'; } > g.json; $S g.json",
    // 2: an unknown class stops before the design names are compared
    std::string(kMixer) + R"x({ echo '['; mixer a; echo ,; mixer a; echo ', {"instance_name":"u","class_name":"tq::Nope"},'; mixer a; echo ']'; } > g.json; $S g.json)x",
    // 3: exactly twenty faults
    "for i in $(seq 20); do echo '{' > bad$i.json; done; $S bad*.json",
    // 4: twenty-one faults
    "for i in $(seq 21); do echo '{' > bad$i.json; done; $S bad*.json",
    // 5: two "instance_name" members: the first counts, as for the plug-in
    std::string(kMixer) + R"x(mixer first ',"instance_name":"second"' > two.json; $S -o out.json two.json)x",
    // 6: an output fed back, its "synth_info" naming the old design
    std::string(kMixer) + R"x(mixer new ',"synth_info":{"class_name":"morvalen_old_graph"}' > fed.json; $S -o out.json fed.json)x",
    // 7: a character of two, three and four bytes across the first read of a file (1 MiB), its
    // first 1, 2 or 3 bytes before it: c{length}_{before}.json; and a surrogate pair's escapes
    // cut after each of their first 11 bytes: c12_{before}.json
    R"x(python3 -c 'for c in "\u00e9", "\u20ac", "\U0001f600", "\\ud83d\\ude00":
  for before in range(1, len(c.encode())):
    open(f"c{len(c.encode())}_{before}.json", "wb").write(("[" + " "*((1<<20)-before-2) + "\"" + c + "\"]").encode())'; $S --check c*.json)x",
    // 8: ... and across a pipe's read (64 KiB)
    std::string(kMixer) + R"x(python3 -c 'import sys; n=(1<<16)-1; sys.stdout.buffer.write(("[" + " "*(n-2) + "\"\u00e9\"]").encode())' | $S --check -)x",
    // 9: characters that mislead on a terminal, as escapes
    std::string(kMixer) + R"x(mixer "$(printf 'a\u00a0b\u202ec')" > odd.json; $S -o out.json odd.json)x",
    // 10: numbers kept as written in every style, and a number still a number for the plug-in
    R"x(echo '{"instance_name":1e300,"class_name":"tq::morvalen::gemm::MatrixMult","n":[-0,123456789012345678901234567890,1.5e-400]}' > n.json; $S --compact n.json > c.json)x",
    // 11: --pretty writes an empty array as []
    "echo '[]' > e.json; $S --pretty e.json > p.json",
    // 12: did you mean, four letters two edits off: no suggestion
    std::string(kFir) + "fir Sxit > f.json; $S --check f.json",
    // 13: a transposed name
    std::string(kFir) + "fir Sihft > f.json; $S --check f.json",
    // 14: two names as close
    std::string(kFir) + "fir CotaType > f.json; $S --check f.json",
    // 15: a backslash in a quoted name
    std::string(kFir) + "fir 'Coef\\Type' > f.json; $S --check f.json",
    // 16: numbers too long for the parser, kept as written, the description still synthesised
    R"x(sed 's/"instance_name"/"note":[1e309,-2E+400,1.5e-99999],&/' in.json > long.json; $S -q --compact long.json > c.json && $S -q long.json > w.json && sed 's/}[[:space:]]*$/,"last":-1e999}/' in.json > last.json && $S -q last.json > l.json)x",
    // 17: a lone surrogate escape in a name a flow takes as it is
    R"x(sed 's/top::tx::dds0/u::x\\udc00y/' in.json > lone.json; )x" MISBEHAVING "-o out.json lone.json",
    // 18: the tool's own output, with a name the flow takes as it is (a pair's escapes, escapes of
    // control characters, a backslash before "udc00"), reads again
    R"x(sed 's/top::tx::dds0/u::x\\ud83d\\ude00\\u0001\\u2028\\"\\\\udc00y/' in.json > odd.json && )x"
    MISBEHAVING "-q -o out.json odd.json && " MISBEHAVING "-q --compact -o c.json odd.json && "
    "$S --check out.json && $S --check c.json",
};

const ShellCase kCases[] = {
    {"EveryFileWithASyntaxError", kCaseScripts[0].c_str(), 2,
     "x.json:2:1: JSON syntax error", "grep -q 'y.json:2:1: JSON syntax error' .stderr"},
    {"TheCountOfASharedDesignName", kCaseScripts[1].c_str(), 2,
     "g.json[2] a: design name morvalen_a_graph is shared by 3 instances", ""},
    {"AnUnknownClassComesFirst", kCaseScripts[2].c_str(), 2,
     "g.json[2] u: unknown class tq::Nope", "! grep -q 'shared by' .stderr"},
    {"TwentyFaultsAreAllShown", kCaseScripts[3].c_str(), 2, "bad9.json:2:1",
     "! grep -q 'more like these' .stderr"},
    {"TheTwentyFirstIsCounted", kCaseScripts[4].c_str(), 2,
     "morvalen-synth: ... and 1 more like these", ""},
    {"TheFirstInstanceNameCounts", kCaseScripts[5].c_str(), 0,
     "two.json first: synthesised as morvalen_first_graph", "test -s morvalen/morvalen_first_graph.json"},
    {"TheNewSynthInfoNamesTheDesign", kCaseScripts[6].c_str(), 0,
     "fed.json new: synthesised as morvalen_new_graph", ""},
    {"ACharacterAcrossAFileRead", kCaseScripts[7].c_str(), 2,
     "c4_3.json[0]: not an instance description",
     "! grep -q 'UTF-8\\|surrogate' .stderr && "
     "test $(grep -c 'not an instance description' .stderr) = 17"},
    {"ACharacterAcrossAPipeRead", kCaseScripts[8].c_str(), 2,
     "<stdin>[0]: not an instance description", "! grep -q UTF-8 .stderr"},
    {"MisleadingCharactersEscaped", kCaseScripts[9].c_str(), 0,
     "odd.json a\\u00a0b\\u202ec: synthesised as morvalen_a\\u00a0b\\u202ec_graph", ""},
    {"NumbersAsWritten", kCaseScripts[10].c_str(), 1,
     "n.json: failed: \"instance_name\" is a number, not a string",
     "grep -qF '\"instance_name\":1e300,' c.json && "
     "grep -qF '[-0,123456789012345678901234567890,1.5e-400]' c.json"},
    {"AnEmptyArrayPretty", kCaseScripts[11].c_str(), 0, "0 of 0 instances synthesised",
     "test \"$(cat p.json)\" = '[]'"},
    {"NoGuessTwoEditsFromAShortName", kCaseScripts[12].c_str(), 1,
     "\"Sxit\" is not a template parameter of tq::morvalen::fir::FirSrSym; it accepts", ""},
    {"ATransposedNameIsGuessed", kCaseScripts[13].c_str(), 1, "did you mean \"Shift\"?", ""},
    {"TwoCloseNamesWithOr", kCaseScripts[14].c_str(), 1,
     "did you mean \"DataType\" or \"CoefType\"?", ""},
    {"NumbersTooLongForTheParser", kCaseScripts[16].c_str(), 0, "",
     "grep -qF '\"note\":[1e309,-2E+400,1.5e-99999],' c.json && grep -qF '\"note\":[1e309,-2E+400,1.5e-99999],' w.json && "
     "grep -qF '\"last\":-1e999,\"synth_info\"' l.json"},
    {"ALoneSurrogateIsNoCharacter", kCaseScripts[17].c_str(), 2,
     "lone.json:2:25: a lone surrogate escape \\udc00, which is no character",
     "test ! -e out.json && test ! -e morvalen"},
    {"TheToolsOwnOutputReadsAgain", kCaseScripts[18].c_str(), 0,
     "c.json u::x\xf0\x9f\x98\x80\\x01\\u2028\"\\udc00y: reads correctly as morvalen_u_x", ""},
    {"ABackslashInAQuotedName", kCaseScripts[15].c_str(), 1,
     "\"Coef\\\\Type\" is not a template parameter", ""},
};

TEST_P(Lines, SayWhatHappened) { runCase(GetParam()); }

MORVALEN_SHELL_CASES(Lines, kCases);

}  // namespace
