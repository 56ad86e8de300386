# SPDX-License-Identifier: Apache-2.0
# Checks the plug-in's dynamic interface against the list of blocks: the dynamic symbol table
# defines exactly register_morvalen_apis and one entry point per row of blocks/common/blocks.def, each
# a plain function in version node MORVALEN_IP_0; the version script names exactly those; the
# headers declare exactly those with MORVALEN_IP_API; and the plug-in needs the flow library.
# Usage: cmake -DPLUGIN=<plug-in> -DFLOW=<flow file name> -DBLOCKS=<blocks.def>
#              -DVERSION_SCRIPT=<map> -DHEADERS=<include/morvalen> -P check_abi.cmake
file(STRINGS ${BLOCKS} rows REGEX "^MORVALEN_BLOCK\\(")
set(expected register_morvalen_apis)
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^MORVALEN_BLOCK\\(\"[^\"]+\", *([A-Za-z0-9_]+),.*" "\\1" name "${row}")
  list(APPEND expected ${name})
endforeach()
list(SORT expected)
list(LENGTH rows blocks)
list(LENGTH expected count)
math(EXPR names "${blocks} + 1")
if(blocks EQUAL 0 OR NOT count EQUAL names)
  message(FATAL_ERROR "${BLOCKS}: ${blocks} rows give ${count} names: ${expected}")
endif()

execute_process(COMMAND nm -D --defined-only --format=posix ${PLUGIN}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PLUGIN}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(defined)
foreach(line IN LISTS lines)
  # The version node itself appears as an absolute symbol.
  if(line MATCHES "^MORVALEN_IP_0 A ")
    continue()
  endif()
  # posix format: name@@version, type, value, size. Data, weak or unique symbols would be shared
  # with the host's own.
  if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)@@MORVALEN_IP_0 T ")
    message(FATAL_ERROR "exported symbol is not a plain function of MORVALEN_IP_0: ${line}")
  endif()
  list(APPEND defined ${CMAKE_MATCH_1})
endforeach()
list(SORT defined)
if(NOT defined STREQUAL expected)
  message(FATAL_ERROR "exported: ${defined}\nlisted: ${expected}")
endif()

file(READ ${VERSION_SCRIPT} map)
string(REPLACE ";" " " map "${map}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" scripted "${map}")
list(REMOVE_ITEM scripted MORVALEN_IP_0 global local)
list(SORT scripted)
if(NOT scripted STREQUAL expected)
  message(FATAL_ERROR "version script: ${scripted}\nlisted: ${expected}")
endif()

file(GLOB headers ${HEADERS}/*.h)
set(declared)
foreach(header IN LISTS headers)
  file(READ ${header} text)
  string(REGEX MATCHALL "\nMORVALEN_IP_API[^(;]*[ *&]([A-Za-z_][A-Za-z0-9_]*)\\(" found "${text}")
  foreach(declaration IN LISTS found)
    string(REGEX REPLACE ".*[ *&]([A-Za-z_][A-Za-z0-9_]*)\\($" "\\1" name "${declaration}")
    list(APPEND declared ${name})
  endforeach()
endforeach()
list(SORT declared)
if(NOT declared STREQUAL expected)
  message(FATAL_ERROR "declared in ${HEADERS}: ${declared}\nlisted: ${expected}")
endif()

execute_process(COMMAND readelf -d ${PLUGIN} OUTPUT_VARIABLE dynamic)
string(REPLACE "." "\\." flow_pattern "${FLOW}")
if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[${flow_pattern}\\]")
  message(FATAL_ERROR "no DT_NEEDED ${FLOW}:\n${dynamic}")
endif()
message(STATUS "exported (${count}): ${defined}")
