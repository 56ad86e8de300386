# SPDX-License-Identifier: Apache-2.0
# The Debian packages, built by `cpack -G DEB` in a tree configured with
# CMAKE_INSTALL_PREFIX=/usr (so that the library folder is the multiarch one), one per group of
# install components:
#   morvalen-ip             the plug-in; Depends on the virtual morvalen-flow
#   morvalen-flow-stand-in  the stand-in flow; Provides morvalen-flow and registers itself as the
#                           alternative the plug-in's flow/libmorvalen.so link points to
#   morvalen-ip-dev         headers, CMake package, pkg-config file; Depends on rapidjson-dev
#   morvalen-synth          the command-line host, its man page, bash completion and examples
#   python3-morvalen        the Python package morvalen; Depends on the plug-in's package and on
#                           morvalen-synth, whose worker program its synthesis starts
# A real flow takes the stand-in's place by providing morvalen-flow and registering the same
# alternative with a higher priority (README, "The real flow").
set(MORVALEN_MAINTAINER "morvalen-ip maintainers <maintainers@users.noreply.c-seed-6ed9a774.example>")
set(MORVALEN_DEB_VERSION ${PROJECT_VERSION})

# The alternative: its link is the file the plug-in's runpath finds.
set(MORVALEN_FLOW_LINK ${CMAKE_INSTALL_PREFIX}/${MORVALEN_FLOW_INSTALL_DIR}/${MORVALEN_FLOW_FILE_NAME})
set(MORVALEN_FLOW_ALTERNATIVE ${MORVALEN_FLOW_FILE_NAME})
if(CMAKE_LIBRARY_ARCHITECTURE)
  string(APPEND MORVALEN_FLOW_ALTERNATIVE "-${CMAKE_LIBRARY_ARCHITECTURE}")
endif()
set(MORVALEN_STAND_IN_PATH
    ${CMAKE_INSTALL_PREFIX}/${MORVALEN_STAND_IN_INSTALL_DIR}/${MORVALEN_FLOW_FILE_NAME})
set(MORVALEN_STAND_IN_PRIORITY 10)
set(MORVALEN_STAND_IN_SCRIPTS ${PROJECT_BINARY_DIR}/package/stand-in)
set(MORVALEN_PYTHON_SCRIPTS ${PROJECT_BINARY_DIR}/package/python)
foreach(script IN ITEMS postinst prerm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/stand-in-${script}.in
                 ${MORVALEN_STAND_IN_SCRIPTS}/${script} @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/python-${script}.in
                 ${MORVALEN_PYTHON_SCRIPTS}/${script} @ONLY)
endforeach()

# Every package has Debian's copyright file and, being native, a changelog.gz in its doc folder.
# They are in components of their own that only cpack installs (EXCLUDE_FROM_ALL).
string(TIMESTAMP MORVALEN_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/copyright.in
               ${PROJECT_BINARY_DIR}/package/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/changelog.in
               ${PROJECT_BINARY_DIR}/package/changelog @ONLY)
find_program(MORVALEN_GZIP gzip REQUIRED)
execute_process(COMMAND ${MORVALEN_GZIP} -9nf ${PROJECT_BINARY_DIR}/package/changelog
                COMMAND_ERROR_IS_FATAL ANY)

# package name, its group (the components it holds), and its components
set(MORVALEN_DEB_GROUPS plugin standin dev)
set(MORVALEN_DEB_plugin_NAME morvalen-ip)
set(MORVALEN_DEB_plugin_COMPONENTS plugin)
set(MORVALEN_DEB_standin_NAME morvalen-flow-stand-in)
set(MORVALEN_DEB_standin_COMPONENTS flow)
set(MORVALEN_DEB_dev_NAME morvalen-ip-dev)
set(MORVALEN_DEB_dev_COMPONENTS dev)
if(TARGET morvalen-synth)
  list(APPEND MORVALEN_DEB_GROUPS tool)
  set(MORVALEN_DEB_tool_NAME morvalen-synth)
  set(MORVALEN_DEB_tool_COMPONENTS tool)
endif()
if(TARGET morvalen_python)
  list(APPEND MORVALEN_DEB_GROUPS python)
  set(MORVALEN_DEB_python_NAME python3-morvalen)
  set(MORVALEN_DEB_python_COMPONENTS python)
endif()
set(CPACK_COMPONENTS_ALL)
foreach(group IN LISTS MORVALEN_DEB_GROUPS)
  set(package ${MORVALEN_DEB_${group}_NAME})
  install(FILES ${PROJECT_BINARY_DIR}/package/copyright ${PROJECT_BINARY_DIR}/package/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${group}_debian EXCLUDE_FROM_ALL)
  list(APPEND CPACK_COMPONENTS_ALL ${MORVALEN_DEB_${group}_COMPONENTS} ${group}_debian)
  string(TOUPPER ${group} GROUP)
  set(CPACK_DEBIAN_${GROUP}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${GROUP}_FILE_NAME DEB-DEFAULT)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build[^/]*/" "/scratch/")
set(CPACK_PACKAGE_NAME morvalen-ip)
set(CPACK_PACKAGE_VERSION ${MORVALEN_DEB_VERSION})
set(CPACK_PACKAGE_CONTACT "${MORVALEN_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
# Installed straight to /usr below a staging folder, so that install-time code sees the prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
# cpack reads SOURCE_DATE_EPOCH for the time stamps in the archives; the packager's wins.
file(WRITE ${PROJECT_BINARY_DIR}/package/cpack-options.cmake
  "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n"
  "  set(ENV{SOURCE_DATE_EPOCH} ${MORVALEN_SOURCE_DATE_EPOCH})\n"
  "endif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package/cpack-options.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MORVALEN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries come from dpkg-shlibdeps; the flow from the relations below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(MORVALEN_EXACT "(= ${MORVALEN_DEB_VERSION})")
set(CPACK_DEBIAN_PLUGIN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PLUGIN_PACKAGE_DEPENDS "morvalen-flow-stand-in | morvalen-flow")
set(CPACK_DEBIAN_PLUGIN_DESCRIPTION "IP-block synthesis plug-in for a signal-processing design tool
The plug-in libmorvalen_ip.so synthesises the parameterised IP blocks of a
signal-processing design tool: a DDS mixer, two FFTs, eleven FIR filters
and a matrix multiplier. A host loads it, learns the supported block
classes from register_morvalen_apis, and calls an entry point with one
block instance's JSON description; the plug-in builds the design document
and hands it to the synthesis flow, libmorvalen.so.
.
The flow is found in the plug-in's own folder, where a package providing
morvalen-flow (the stand-in, or a real flow) puts it.")

set(CPACK_DEBIAN_STANDIN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_STANDIN_PACKAGE_PROVIDES morvalen-flow)
set(CPACK_DEBIAN_STANDIN_PACKAGE_CONTROL_EXTRA
    ${MORVALEN_STAND_IN_SCRIPTS}/postinst ${MORVALEN_STAND_IN_SCRIPTS}/prerm)
set(CPACK_DEBIAN_STANDIN_DESCRIPTION "stand-in synthesis flow for the morvalen-ip plug-in
This stand-in for the synthesis flow library libmorvalen.so checks each
design document the morvalen-ip plug-in hands it and writes it,
pretty-printed, to a file below the current folder.
.
It is an alternative for the flow the plug-in loads, with a low priority:
a real flow registered for the same alternative takes its place.")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "morvalen-ip ${MORVALEN_EXACT}, rapidjson-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION "IP-block synthesis plug-in for a design tool - development files
The headers a host of the morvalen-ip plug-in includes, a CMake package
(find_package(morvalen-ip) gives the targets morvalen::ip and
morvalen::ip_plugin) and a pkg-config file, morvalen-ip.pc.")

set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "morvalen-ip ${MORVALEN_EXACT}")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "command-line host of the morvalen-ip IP-block synthesis plug-in
morvalen-synth loads the morvalen-ip plug-in as the design tool does and
synthesises the IP-block instance descriptions given in JSON files,
writing each description extended with its synthesis result.
.
This package also holds example descriptions, one per block class.")

# The compiled part is built for the one python3 it was configured with (Debian's).
if(TARGET morvalen_python)
  string(REGEX MATCH "[0-9]+$" minor "${MORVALEN_PYTHON_VERSION}")
  math(EXPR next_minor "${minor} + 1")
  string(REGEX REPLACE "[0-9]+$" "${next_minor}" MORVALEN_PYTHON_NEXT "${MORVALEN_PYTHON_VERSION}")
endif()
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "morvalen-ip ${MORVALEN_EXACT}, morvalen-synth ${MORVALEN_EXACT}, python3 (>= ${MORVALEN_PYTHON_VERSION}), python3 (<< ${MORVALEN_PYTHON_NEXT}), python3-numpy, python3-scipy")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-matplotlib, python3-tqdm")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
    ${MORVALEN_PYTHON_SCRIPTS}/postinst ${MORVALEN_PYTHON_SCRIPTS}/prerm)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python package for designing morvalen-ip block parameters
The package morvalen makes instance descriptions of the morvalen-ip blocks
from designs in numpy and scipy (FIR taps quantised to the coefficient
type, a DDS phase increment from a frequency), checks and synthesises them
through the plug-in with the same workers, cache and report page as the
command-line host morvalen-synth, and computes the figures the page shows.")

include(CPack)
foreach(group IN LISTS MORVALEN_DEB_GROUPS)
  cpack_add_component_group(${group})
  foreach(component IN LISTS MORVALEN_DEB_${group}_COMPONENTS ITEMS ${group}_debian)
    cpack_add_component(${component} GROUP ${group})
  endforeach()
endforeach()
