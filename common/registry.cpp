// The registry: one row per IP-block class, class name to entry-point name.
#include <morvalen/registry.h>

namespace {

struct ApiRow {
  const char* className;
  // Has to equal the name of an exported function. The compiler cannot check this, so renaming an
  // entry point means changing its row too.
  const char* entryPoint;
};

// The second name cannot be derived from the first: `FftDit1Ch` maps to "morvalenFFTDit1Ch", but
// `FirSrSym` to "morvalenFirSrSym".
constexpr ApiRow apiRows[] = {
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

}  // namespace

// Assigning through `[]` replaces an entry already held for the same class and keeps unrelated
// ones, so a repeated call leaves the map as it was.
MORVALEN_IP_API void register_morvalen_apis(std::map<std::string, std::string>& apis) {
  for (const ApiRow& row : apiRows) apis[row.className] = row.entryPoint;
}
