// SPDX-License-Identifier: Apache-2.0
// The matrix multiplier: tq::morvalen::gemm::MatrixMult. It reads template parameters only, runs
// the flow in its matrix mode and writes a "synth_info" with "class_name" alone.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/family.hpp"

namespace morvalen {
namespace {

// Describes the matrix multiplier: one table fills the record from the template parameters, and
// the builder writes it out under the design's own names. Unlike a plain copy, the three storage
// orders must first be turned from codes into words, and a code without a word makes the builder
// fail. A companion function then names the parameter at fault. Both use the same mapping
// function, so they agree on which codes are acceptable.
struct GEMMSpec {
  std::string designName;
  std::string dataTypeA;
  std::string dataTypeB;
  int32_t dimA = 0;
  int32_t dimAB = 0;
  int32_t dimB = 0;
  // The default 0 has a word, so a description that leaves out the three orders can still be
  // expressed.
  int32_t orderA = 0;  // order codes: 0 row-major, 1 column-major
  int32_t orderB = 0;
  int32_t orderOut = 0;
  // This bound, the next one and the solver fields below are written to the design even when the
  // description omits them, so these defaults are values the flow receives.
  int32_t coresUpperBound = 10;
  int32_t cascLengthUpperBound = 10;
  bool runSolver = true;
  int32_t vk = 1;
  int32_t ik = 1;
  int32_t hk = 1;
  int32_t vsp = 1;
  int32_t isp = 1;
  int32_t hsp = 1;
  int32_t vtp = 1;
  int32_t itp = 1;
  int32_t htp = 1;
  int32_t shift = 0;
  int32_t roundMode = 0;
};

// The order codes are stored as plain integers: a code such as 2 passes the read and is turned
// down only when the builder looks for its word.
constexpr Param<GEMMSpec> gemmTemplateParams[] = {
    {"DataTypeA", convert::typeWord<&GEMMSpec::dataTypeA>},
    {"DataTypeB", convert::typeWord<&GEMMSpec::dataTypeB>},
    {"DimA", convert::integer<&GEMMSpec::dimA>},
    {"DimAB", convert::integer<&GEMMSpec::dimAB>},
    {"DimB", convert::integer<&GEMMSpec::dimB>},
    {"OrderA", convert::integer<&GEMMSpec::orderA>},
    {"OrderB", convert::integer<&GEMMSpec::orderB>},
    {"OrderOut", convert::integer<&GEMMSpec::orderOut>},
    {"CoresUpperBound", convert::integer<&GEMMSpec::coresUpperBound>},
    {"CascLengthUpperBound", convert::integer<&GEMMSpec::cascLengthUpperBound>},
    {"RunSolver", convert::exactlyOne<&GEMMSpec::runSolver>},
    {"VK", convert::integer<&GEMMSpec::vk>},
    {"IK", convert::integer<&GEMMSpec::ik>},
    {"HK", convert::integer<&GEMMSpec::hk>},
    {"VSP", convert::integer<&GEMMSpec::vsp>},
    {"ISP", convert::integer<&GEMMSpec::isp>},
    {"HSP", convert::integer<&GEMMSpec::hsp>},
    {"VTP", convert::integer<&GEMMSpec::vtp>},
    {"ITP", convert::integer<&GEMMSpec::itp>},
    {"HTP", convert::integer<&GEMMSpec::htp>},
    {"Shift", convert::integer<&GEMMSpec::shift>},
    {"RoundMode", convert::integer<&GEMMSpec::roundMode>},
};

// Null marks a code without a word. The words are string literals, so the returned pointer stays
// valid for the whole run.
const char* orderWord(int32_t orderCode) {
  switch (orderCode) {
    case 0:
      return "ROW_MAJOR";
    case 1:
      return "COL_MAJOR";
    default:
      return nullptr;
  }
}

// The family's name in the list (common/blocks.def).
constexpr std::string_view kGemmFamily = "gemm";

// An order code other than 0 or 1 has no word: the record cannot be expressed and the builder
// says so, rather than hand the flow a design without a "Design-Spec".
bool buildJsonGEMMSpec(rapidjson::Document& design, const GEMMSpec& spec) {
  // All three words are looked up before the writer is created, so a failure returns with the
  // design untouched by this function.
  const char* orderA = orderWord(spec.orderA);
  const char* orderB = orderWord(spec.orderB);
  const char* orderOut = orderWord(spec.orderOut);
  if (orderA == nullptr || orderB == nullptr || orderOut == nullptr) return false;
  // With "DimA" 64, "DimAB" 32 and "DimB" 16 the design gets 64 rows and 32 columns for A and 16
  // columns for B. The rows of B are not written, as they equal the columns of A.
  DesignWriter(design, spec.designName, designTypeOf(kGemmFamily))
      .text("DataTypeA", spec.dataTypeA)
      .text("DataTypeB", spec.dataTypeB)
      .signed32("NumberOfRowsA", spec.dimA)
      .signed32("NumberOfColumnsA", spec.dimAB)
      .signed32("NumberOfColumnsB", spec.dimB)
      .signed32("Shift", spec.shift)
      .signed32("RoundMode", spec.roundMode)
      .text("MatOrderA", orderA)
      .text("MatOrderB", orderB)
      .text("MatOrderResult", orderOut)
      .signed32("CoresUpperBound", spec.coresUpperBound)
      .signed32("CascLengthUpperBound", spec.cascLengthUpperBound)
      .boolean("RunSolver", spec.runSolver)
      .signed32("VK", spec.vk)
      .signed32("IK", spec.ik)
      .signed32("HK", spec.hk)
      .signed32("VSP", spec.vsp)
      .signed32("ISP", spec.isp)
      .signed32("HSP", spec.hsp)
      .signed32("VTP", spec.vtp)
      .signed32("ITP", spec.itp)
      .signed32("HTP", spec.htp)
      .finish();
  return true;
}

// The first order code the builder cannot map, in the order it maps them.
Refusal unmappedOrder(const GEMMSpec& spec) {
  // Starts as Kind::None, which is also what is returned when all three codes have a word.
  Refusal fault;
  // With orders 0, 2 and 5 the loop stops at "OrderB" and reports code 2; the 5 is not mentioned.
  // std::pair deduces const char* for each name, so names of different lengths still give one
  // element type for the list.
  for (const auto& [parameter, code] : {std::pair{"OrderA", spec.orderA},
                                        std::pair{"OrderB", spec.orderB},
                                        std::pair{"OrderOut", spec.orderOut}})
    if (orderWord(code) == nullptr) {
      fault.kind = Refusal::Kind::Unexpressible;
      // Must not stay empty: KeptReasons::refuse replaces both the parameter and the code of a
      // fault that names no parameter. The view refers to a string literal, so it outlives the
      // loop's temporary list.
      fault.parameter = parameter;
      fault.code = code;
      // This text repeats the cases of orderWord and has to change with them.
      fault.accepted = "0 (row-major) or 1 (column-major)";
      return fault;
    }
  return fault;
}

// One text shared by the nine rows from "VK" to "HTP", so their wording cannot drift apart.
constexpr std::string_view kSolverParameter = "one of the nine parameters of the flow's solver";

// A is "DimA" by "DimAB", B is "DimAB" by "DimB".
constexpr Meaning gemmMeanings[] = {
    {"DataTypeA", "the element type of matrix A"},
    {"DataTypeB", "the element type of matrix B"},
    {"DimA", "the number of rows of A"},
    {"DimAB", "the number of columns of A and of rows of B"},
    {"DimB", "the number of columns of B"},
    {"OrderA",
     "the storage order of A: 0 row-major (\"ROW_MAJOR\"), 1 column-major (\"COL_MAJOR\")"},
    {"OrderB",
     "the storage order of B: 0 row-major (\"ROW_MAJOR\"), 1 column-major (\"COL_MAJOR\")"},
    {"OrderOut",
     "the storage order of the result: 0 row-major (\"ROW_MAJOR\"), 1 column-major "
     "(\"COL_MAJOR\")"},
    {"CoresUpperBound", "an upper bound for the flow's solver"},
    {"CascLengthUpperBound", "an upper bound for the flow's solver"},
    {"RunSolver", "the switch of the flow's solver"},
    {"VK", kSolverParameter},
    {"IK", kSolverParameter},
    {"HK", kSolverParameter},
    {"VSP", kSolverParameter},
    {"ISP", kSolverParameter},
    {"HSP", kSolverParameter},
    {"VTP", kSolverParameter},
    {"ITP", kSolverParameter},
    {"HTP", kSolverParameter},
    {"Shift", "the output shift"},
    {"RoundMode", "the output rounding mode"},
};
// Only the template table is given, as this block has no constructor parameters to describe.
static_assert(meaningsNameParameters<gemmMeanings, gemmTemplateParams>());

// A single entry, matching the null constructor-parameter function in the family below.
constexpr TableInfo gemmTables[] = {
    {"tmpl_params", "", paramInfo<gemmTemplateParams, gemmMeanings>},
};

// "ctor_params" plays no part in the matrix multiplier: it is never looked at.
constexpr Family<GEMMSpec> gemm{kGemmFamily,
                                {gemmTemplateParams, nullptr},
                                buildJsonGEMMSpec,
                                MORVALEN_FLOW_MODE_MATRIX,
                                SynthInfoShape::ClassNameOnly,
                                gemmTables,
                                unmappedOrder};

}  // namespace

// Made from the family alone: no function adjusts the record after reading, so the design reflects
// just the description and the defaults.
constinit const BlockRecipe blocks::morvalenMatrixMult = recipe<gemm>();

}  // namespace morvalen
