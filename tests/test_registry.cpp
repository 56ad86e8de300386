// SPDX-License-Identifier: Apache-2.0
// The registry of IP-block classes.
#include <gtest/gtest.h>

#include "plugin.hpp"

namespace morvalen::test {
namespace {

// Calls the plug-in's exported registration function on a map of the caller's and compares the
// result with this table, which links each block class to the name of its entry point. The tests
// cover an empty map, a map that already has entries, and whether the registered names can be
// found as symbols. A block added to the plug-in needs a row here too.
const std::map<std::string, std::string> expectedRows = {
    {"tq::morvalen::fir::FirSrAsym", "morvalenFirSrAsym"},
    {"tq::morvalen::fir::FirSrSym", "morvalenFirSrSym"},
    {"tq::morvalen::fir::FirInterpolateHb", "morvalenFirInterpolateHb"},
    {"tq::morvalen::fir::FirDecimateHb", "morvalenFirDecimateHb"},
    {"tq::morvalen::fir::FirInterpolateAsym", "morvalenFirInterpolateAsym"},
    {"tq::morvalen::fir::FirInterpolateSym", "morvalenFirInterpolateSym"},
    {"tq::morvalen::fir::FirDecimateAsym", "morvalenFirDecimateAsym"},
    {"tq::morvalen::fir::FirDecimateSym", "morvalenFirDecimateSym"},
    {"tq::morvalen::fir::FirInterpolateFractAsym", "morvalenFirInterpolateFractAsym"},
    {"tq::morvalen::fir::FirInterpolateFractSym", "morvalenFirInterpolateFractSym"},
    {"tq::morvalen::fir::FirResampler", "morvalenFirResampler"},
    {"tq::morvalen::fft::FftDit1Ch", "morvalenFFTDit1Ch"},
    {"tq::morvalen::fft::DynPtFftDit1Ch", "morvalenDynPtFFTDit1Ch"},
    {"tq::morvalen::dds_mixer::DdsMixer", "morvalenDDSMixer"},
    {"tq::morvalen::gemm::MatrixMult", "morvalenMatrixMult"},
};

// The symbol is looked up by name at run time, so the compiler cannot check that
// MorvalenRegisterApis matches the function's real signature.
void registerInto(std::map<std::string, std::string>& apis) {
  reinterpret_cast<MorvalenRegisterApis>(plugin().symbol("register_morvalen_apis"))(apis);
}

// Whole maps are compared, so an extra row fails as well as a missing one.
TEST(Registry, EmptyMapReceivesTheFifteenRows) {
  std::map<std::string, std::string> apis;
  registerInto(apis);
  EXPECT_EQ(apis, expectedRows);
}

// The second call must change nothing, and "somethingElse" must give way to the plug-in's own
// value.
TEST(Registry, OverwritesOwnKeysKeepsForeignOnesAndIsIdempotent) {
  std::map<std::string, std::string> apis = {
      {"tq::morvalen::fir::FirSrAsym", "somethingElse"},
      {"host::Unrelated", "hostValue"},
  };
  registerInto(apis);
  registerInto(apis);
  std::map<std::string, std::string> expected = expectedRows;
  expected["host::Unrelated"] = "hostValue";
  EXPECT_EQ(apis, expected);
}

TEST(Registry, EveryRowNamesAnExportedEntryPoint) {
  for (const auto& [className, entryPoint] : plugin().registry())
    EXPECT_NE(plugin().symbol(entryPoint.c_str()), nullptr) << className;
}

}  // namespace
}  // namespace morvalen::test
