# Checks the plug-in's dynamic interface against the export list and the public headers: the
# dynamic symbol table defines exactly the functions that common/exports.map names (sixteen: the
# registration function and the fifteen entry points), each a function, and the headers declare
# exactly those with MORVALEN_IP_API; and the plug-in needs libmorvalen.so.
# Usage: cmake -DPLUGIN=<libmorvalen_ip.so> -DEXPORTS=<exports.map> -DHEADERS=<include/morvalen>
#              -P check_abi.cmake
execute_process(COMMAND nm -D --defined-only --format=posix ${PLUGIN}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PLUGIN}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(defined)
foreach(line IN LISTS lines)
  # The version node itself is listed as an absolute symbol; every function must be in it.
  if(line MATCHES "^MORVALEN_IP_0 A ")
    continue()
  endif()
  if(NOT line MATCHES "^[^ @]+@@MORVALEN_IP_0 ")
    message(FATAL_ERROR "exported symbol is not in version node MORVALEN_IP_0: ${line}")
  endif()
  string(REGEX REPLACE "@.*" "" name "${line}")
  list(APPEND defined ${name})
  # posix format: name, type, value, size. Data, weak or unique symbols would be shared with the
  # host's own.
  if(NOT line MATCHES "^[^ ]+ T ")
    message(FATAL_ERROR "exported symbol is not a plain function: ${line}")
  endif()
endforeach()
list(SORT defined)

file(READ ${EXPORTS} map)
string(REPLACE ";" " " map "${map}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" expected "${map}")
list(REMOVE_ITEM expected MORVALEN_IP_0 global local)
list(SORT expected)
list(LENGTH expected count)
if(NOT count EQUAL 16)
  message(FATAL_ERROR "the export list names ${count} functions, not 16: ${expected}")
endif()
if(NOT defined STREQUAL expected)
  message(FATAL_ERROR "exported: ${defined}\nexpected: ${expected}")
endif()

if(DEFINED HEADERS)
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
    message(FATAL_ERROR "declared in ${HEADERS}: ${declared}\nexported: ${expected}")
  endif()
endif()

execute_process(COMMAND readelf -d ${PLUGIN} OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libmorvalen\\.so\\]")
  message(FATAL_ERROR "no DT_NEEDED libmorvalen.so:\n${dynamic}")
endif()
message(STATUS "exported: ${defined}")
