// SPDX-License-Identifier: Apache-2.0
// Why an instance failed, with another plug-in or another flow (--plugin): the answer, and who
// is blamed, the plug-in or the flow.
#include "shell_case.hpp"

namespace {

using morvalen::test::ShellCase;

class Reasons : public morvalen::test::ShellCases {};

#define ANSWERING "$S --plugin '" MORVALEN_ANSWERING_PLUGIN "' "
#define MISBEHAVING "$S --plugin '" MORVALEN_MISBEHAVING_PLUGIN "' "

const ShellCase kCases[] = {
    {"AnAnswerOtherThanOneIsShown", ANSWERING "in.json", 1,
     "in.json top::tx::dds0: failed: the plug-in refused the description (answer 7), which reads "
     "correctly by the tables of this morvalen-synth",
     ""},
    {"ARefusalOfAReadableDescriptionBlamesThePlugin", ANSWERING "\"$E/fft_dit_1ch.json\"", 1,
     "top::rx::fft0: failed: the plug-in refused the description, which reads correctly by the "
     "tables of this morvalen-synth",
     ""},
    {"AnEntryPointThePluginLacks", ANSWERING "\"$E/matrix_mult.json\"", 2,
     "top::beam::mm0: the plug-in has no entry point missingEntryPoint", ""},
    {"AFlowWithoutItsReasonIsBlamed",
     "sed 's/top::tx::dds0/top::refuses/' in.json > r.json; MORVALEN_TEST_FLOW_LOG=log " MISBEHAVING
     "r.json",
     1, "r.json top::refuses: failed: the flow failed\n", ""},
};

TEST_P(Reasons, NameWhatFailed) { runCase(GetParam()); }

MORVALEN_SHELL_CASES(Reasons, kCases);

}  // namespace
