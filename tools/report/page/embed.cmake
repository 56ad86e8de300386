# SPDX-License-Identifier: Apache-2.0
# Fills the page template with its style and scripts and writes a C++ source holding the page
# around the run's data: before the run's JSON, between two elements of data, after the last.
#   cmake -DSOURCE_DIR=... -DSCRIPTS=a.js,b.js -DCHART_LIBRARY=... -DOUTPUT=... -P embed.cmake
# SCRIPTS are the page's own scripts, in the order they run, each in an element of its own.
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
set(scripts "")
string(REPLACE "," ";" script_names "${SCRIPTS}")
foreach(name IN LISTS script_names)
  read_part(script ${SOURCE_DIR}/${name})
  string(APPEND scripts "<script>\n${script}</script>\n")
endforeach()
read_part(library ${CHART_LIBRARY})
string(REPLACE "@REPORT_CSS@" "${css}" page "${page}")
string(REPLACE "@REPORT_SCRIPTS@" "${scripts}" page "${page}")
# The library last, so that nothing in it is taken for a placeholder.
string(REPLACE "@REPORT_CHART_LIBRARY@" "${library}" page "${page}")

# The text before `marker`, which the page must hold once, in `before`; the rest in `after`.
function(split_at marker text before after)
  string(FIND "${text}" "${marker}" at)
  string(FIND "${text}" "${marker}" last REVERSE)
  if(at EQUAL -1 OR NOT at EQUAL last)
    message(FATAL_ERROR "the page template must hold ${marker} exactly once")
  endif()
  string(LENGTH "${marker}" marker_length)
  math(EXPR rest "${at} + ${marker_length}")
  string(SUBSTRING "${text}" 0 ${at} head)
  string(SUBSTRING "${text}" ${rest} -1 tail)
  set(${before} "${head}" PARENT_SCOPE)
  set(${after} "${tail}" PARENT_SCOPE)
endfunction()
split_at("@REPORT_DATA@" "${page}" head rest)
split_at("@REPORT_READINGS@" "${rest}" between tail)

file(WRITE ${OUTPUT} "// Generated from tools/report/page/page.html by its embed.cmake; do not edit.
#include \"report_page.hpp\"

namespace morvalen::report {
namespace {
constexpr char head[] = R\"${delimiter}(${head})${delimiter}\";
constexpr char between[] = R\"${delimiter}(${between})${delimiter}\";
constexpr char tail[] = R\"${delimiter}(${tail})${delimiter}\";
}  // namespace

const std::string_view kPageHead(head, sizeof head - 1);
const std::string_view kPageBetween(between, sizeof between - 1);
const std::string_view kPageTail(tail, sizeof tail - 1);

}  // namespace morvalen::report
")
