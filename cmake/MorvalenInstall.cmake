# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` lays down, by GNUInstallDirs, in components that cpack turns into the
# Debian packages (cmake/MorvalenPackage.cmake):
#   plugin  <libdir>/morvalen/libmorvalen_ip.so       the plug-in; runpath $ORIGIN/flow
#           <libdir>/morvalen/flow/                   where the plug-in finds libmorvalen.so
#           share/doc/morvalen-ip/                    README and design notes
#   flow    <libdir>/morvalen/stand-in/libmorvalen.so the stand-in synthesis flow, and the
#           flow/ folder where it puts its link
#   dev     include/morvalen/, <libdir>/cmake/morvalen-ip/, <libdir>/pkgconfig/morvalen-ip.pc
#   tool    bin/morvalen-synth, its man page and bash completion, share/morvalen-ip/examples/,
#           share/morvalen-ip/schemas/ (JSON Schemas of the descriptions),
#           share/morvalen-ip/slurm/ (the script that runs morvalen-synth on a Slurm cluster)
#   plain   <libdir>/morvalen/flow/libmorvalen.so -> ../stand-in/libmorvalen.so, and LICENSE:
#           a plain install only; in the Debian packages the link is an alternative and the
#           licence is in the copyright file.
# Nothing goes to the public library folder, so the loader's cache never sees the stand-in.
# Everything is found relative to the prefix, so an installed tree can be moved as a whole.
include(CMakePackageConfigHelpers)

set(MORVALEN_PACKAGE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/morvalen-ip)
set(MORVALEN_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(MORVALEN_EXAMPLES_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/morvalen-ip/examples)
set(MORVALEN_FLOW_INSTALL_DIR ${MORVALEN_PLUGIN_INSTALL_DIR}/flow)
set(MORVALEN_STAND_IN_INSTALL_DIR ${MORVALEN_PLUGIN_INSTALL_DIR}/stand-in)
set(MORVALEN_FLOW_FILE_NAME ${CMAKE_SHARED_LIBRARY_PREFIX}morvalen${CMAKE_SHARED_LIBRARY_SUFFIX})
set(MORVALEN_PLUGIN_FILE_NAME
    ${CMAKE_SHARED_LIBRARY_PREFIX}morvalen_ip${CMAKE_SHARED_LIBRARY_SUFFIX})

install(TARGETS morvalen_ip LIBRARY DESTINATION ${MORVALEN_PLUGIN_INSTALL_DIR} COMPONENT plugin)
install(DIRECTORY DESTINATION ${MORVALEN_FLOW_INSTALL_DIR} COMPONENT plugin)
install(TARGETS morvalen_flow LIBRARY DESTINATION ${MORVALEN_STAND_IN_INSTALL_DIR} COMPONENT flow)
# Whoever puts the flow's link there owns the folder too, so that it goes with the last of them.
install(DIRECTORY DESTINATION ${MORVALEN_FLOW_INSTALL_DIR} COMPONENT flow)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/package/flow-link)
file(CREATE_LINK ../stand-in/${MORVALEN_FLOW_FILE_NAME}
     ${PROJECT_BINARY_DIR}/package/flow-link/${MORVALEN_FLOW_FILE_NAME} SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/package/flow-link/${MORVALEN_FLOW_FILE_NAME}
        DESTINATION ${MORVALEN_FLOW_INSTALL_DIR} COMPONENT plain)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT plain)

# The headers, as an interface target of their own: the plug-in is loaded, never linked.
add_library(morvalen_ip_headers INTERFACE)
add_library(morvalen::ip ALIAS morvalen_ip_headers)
target_include_directories(morvalen_ip_headers INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(morvalen_ip_headers PROPERTIES EXPORT_NAME ip)
install(TARGETS morvalen_ip_headers EXPORT morvalen-ip-targets COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/morvalen
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev FILES_MATCHING PATTERN "*.h")

install(EXPORT morvalen-ip-targets NAMESPACE morvalen::
        DESTINATION ${MORVALEN_PACKAGE_INSTALL_DIR} COMPONENT dev)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/templates/morvalen-ip-config.cmake.in
  ${PROJECT_BINARY_DIR}/morvalen-ip-config.cmake
  INSTALL_DESTINATION ${MORVALEN_PACKAGE_INSTALL_DIR}
  PATH_VARS MORVALEN_PLUGIN_INSTALL_DIR)
# A 0.x release may break its interface with every minor version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/morvalen-ip-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/morvalen-ip-config.cmake
              ${PROJECT_BINARY_DIR}/morvalen-ip-config-version.cmake
        DESTINATION ${MORVALEN_PACKAGE_INSTALL_DIR} COMPONENT dev)

# The .pc file names the prefix literally when installed to /usr, so that pkg-config sees its
# own system folders and leaves them out; anywhere else it names its folders from its own place
# (${pcfiledir}), like the CMake package, and the tree can be moved. The choice is made when
# installing, as --prefix may differ from the configured prefix.
file(RELATIVE_PATH MORVALEN_PKGCONFIG_TO_PREFIX
     /prefix/${MORVALEN_PKGCONFIG_INSTALL_DIR} /prefix)
string(REGEX REPLACE "/$" "" MORVALEN_PKGCONFIG_TO_PREFIX "${MORVALEN_PKGCONFIG_TO_PREFIX}")
foreach(variant IN ITEMS system relocatable)
  if(variant STREQUAL system)
    set(MORVALEN_PKGCONFIG_PREFIX /usr)
  else()
    set(MORVALEN_PKGCONFIG_PREFIX "\${pcfiledir}/${MORVALEN_PKGCONFIG_TO_PREFIX}")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/morvalen-ip.pc.in
                 ${PROJECT_BINARY_DIR}/package/pkgconfig-${variant}/morvalen-ip.pc @ONLY)
endforeach()
install(CODE "
  set(morvalen_pc_variant relocatable)
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(morvalen_pc_variant system)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${MORVALEN_PKGCONFIG_INSTALL_DIR}\"
       TYPE FILE FILES \"${PROJECT_BINARY_DIR}/package/pkgconfig-\${morvalen_pc_variant}/morvalen-ip.pc\")
  " COMPONENT dev)

# An empty docs/ is not in a checkout.
if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/docs)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT plugin)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT plugin)

if(TARGET morvalen-synth)
  install(TARGETS morvalen-synth RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  install(TARGETS morvalen-synth-worker RUNTIME DESTINATION ${MORVALEN_WORKER_INSTALL_DIR} COMPONENT tool)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${MORVALEN_EXAMPLES_INSTALL_DIR}
          COMPONENT tool)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/slurm/morvalen-synth-slurm.sh
          DESTINATION ${CMAKE_INSTALL_DATADIR}/morvalen-ip/slurm COMPONENT tool)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/bash-completion/morvalen-synth
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tool)
  include(${CMAKE_CURRENT_LIST_DIR}/MorvalenManPage.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/MorvalenSchemas.cmake)
endif()
