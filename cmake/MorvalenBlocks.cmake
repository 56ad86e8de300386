# SPDX-License-Identifier: Apache-2.0
# Reads the list of IP blocks, blocks/common/blocks.def, for the build: MORVALEN_BLOCKS_FILE,
# MORVALEN_CLASS_NAMES and MORVALEN_ENTRY_POINTS (in the list's order), MORVALEN_BLOCK_COUNT,
# and the plug-in's version script generated from it, MORVALEN_VERSION_SCRIPT (the registration function and every entry
# point in node MORVALEN_IP_0, everything else local).
set(MORVALEN_BLOCKS_FILE ${PROJECT_SOURCE_DIR}/blocks/common/blocks.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MORVALEN_BLOCKS_FILE})

file(STRINGS ${MORVALEN_BLOCKS_FILE} rows REGEX "^MORVALEN_BLOCK\\(")
set(MORVALEN_ENTRY_POINTS)
set(MORVALEN_CLASS_NAMES)
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^MORVALEN_BLOCK\\(\"([^\"]+)\", *([A-Za-z_][A-Za-z0-9_]*), *[a-z_]+, *\"[^\"]+\"\\)$")
    message(FATAL_ERROR "${MORVALEN_BLOCKS_FILE}: not a row of the list: ${row}")
  endif()
  list(APPEND MORVALEN_CLASS_NAMES ${CMAKE_MATCH_1})
  list(APPEND MORVALEN_ENTRY_POINTS ${CMAKE_MATCH_2})
endforeach()
list(LENGTH MORVALEN_ENTRY_POINTS MORVALEN_BLOCK_COUNT)

set(MORVALEN_VERSION_SCRIPT ${PROJECT_BINARY_DIR}/morvalen_ip.map)
list(JOIN MORVALEN_ENTRY_POINTS ";\n    " entry_point_lines)
file(CONFIGURE OUTPUT ${MORVALEN_VERSION_SCRIPT} CONTENT
"MORVALEN_IP_0 {
  global:
    register_morvalen_apis;
    ${entry_point_lines};
  local:
    *;
};
")
