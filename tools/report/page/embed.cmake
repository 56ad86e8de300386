# SPDX-License-Identifier: Apache-2.0
# Fills the page template with its style and scripts and writes a C++ source holding the page
# before and after the run's data: cmake -DSOURCE_DIR=... -DCHART_LIBRARY=... -DOUTPUT=... -P
set(delimiter morvalen_page)

function(read_part variable path)
  file(READ ${path} text)
  # Inlined text must not end its element early, nor the raw string it is embedded in.
  string(TOLOWER "${text}" lower)
  foreach(forbidden "</script" "</style" "<!--" ")${delimiter}\"")
    string(FIND "${lower}" "${forbidden}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${path} holds ${forbidden}, which cannot be inlined in the page")
    endif()
  endforeach()
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

file(READ ${SOURCE_DIR}/page.html page)
read_part(css ${SOURCE_DIR}/report.css)
read_part(dsp ${SOURCE_DIR}/dsp.js)
read_part(script ${SOURCE_DIR}/report.js)
read_part(library ${CHART_LIBRARY})
string(REPLACE "@REPORT_CSS@" "${css}" page "${page}")
string(REPLACE "@REPORT_DSP_JS@" "${dsp}" page "${page}")
string(REPLACE "@REPORT_JS@" "${script}" page "${page}")
# The library last, so that nothing in it is taken for a placeholder.
string(REPLACE "@REPORT_CHART_LIBRARY@" "${library}" page "${page}")

set(marker "@REPORT_DATA@")
string(FIND "${page}" "${marker}" at)
string(FIND "${page}" "${marker}" last REVERSE)
if(at EQUAL -1 OR NOT at EQUAL last)
  message(FATAL_ERROR "the page template must hold ${marker} exactly once")
endif()
string(LENGTH "${marker}" marker_length)
math(EXPR tail_start "${at} + ${marker_length}")
string(SUBSTRING "${page}" 0 ${at} head)
string(SUBSTRING "${page}" ${tail_start} -1 tail)

file(WRITE ${OUTPUT} "// Generated from tools/report/page/page.html by its embed.cmake; do not edit.
#include \"report_page.hpp\"

namespace morvalen::report {
namespace {
constexpr char head[] = R\"${delimiter}(${head})${delimiter}\";
constexpr char tail[] = R\"${delimiter}(${tail})${delimiter}\";
}  // namespace

const std::string_view kPageHead(head, sizeof head - 1);
const std::string_view kPageTail(tail, sizeof tail - 1);

}  // namespace morvalen::report
")
