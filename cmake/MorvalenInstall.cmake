# What `cmake --install` lays down, by GNUInstallDirs:
#   bin/morvalen-synth                       the command-line host
#   <libdir>/libmorvalen.so                  the stand-in synthesis flow
#   <libdir>/morvalen/libmorvalen_ip.so      the plug-in (runpath $ORIGIN/.. finds the flow)
#   include/morvalen/                        the headers a host includes
#   <libdir>/cmake/morvalen-ip/              find_package(morvalen-ip CONFIG): morvalen::ip
#   <libdir>/pkgconfig/morvalen-ip.pc        the same for pkg-config
#   share/man/man1/morvalen-synth.1.gz, share/morvalen-ip/examples/, share/doc/morvalen-ip/
# Everything is found relative to the prefix, so an installed tree can be moved as a whole.
include(CMakePackageConfigHelpers)

set(MORVALEN_PACKAGE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/morvalen-ip)
set(MORVALEN_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(MORVALEN_EXAMPLES_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/morvalen-ip/examples)
set(MORVALEN_PLUGIN_FILE_NAME
    ${CMAKE_SHARED_LIBRARY_PREFIX}morvalen_ip${CMAKE_SHARED_LIBRARY_SUFFIX})

install(TARGETS morvalen_flow LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS morvalen_ip LIBRARY DESTINATION ${MORVALEN_PLUGIN_INSTALL_DIR})

# The headers, as an interface target of their own: the plug-in is loaded, never linked.
add_library(morvalen_ip_headers INTERFACE)
add_library(morvalen::ip ALIAS morvalen_ip_headers)
target_include_directories(morvalen_ip_headers INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(morvalen_ip_headers PROPERTIES EXPORT_NAME ip)
install(TARGETS morvalen_ip_headers EXPORT morvalen-ip-targets)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/morvalen
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

install(EXPORT morvalen-ip-targets NAMESPACE morvalen::
        DESTINATION ${MORVALEN_PACKAGE_INSTALL_DIR})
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
        DESTINATION ${MORVALEN_PACKAGE_INSTALL_DIR})

# The .pc file names its folders from its own place (${pcfiledir}), like the CMake package.
file(RELATIVE_PATH MORVALEN_PKGCONFIG_TO_PREFIX
     /prefix/${MORVALEN_PKGCONFIG_INSTALL_DIR} /prefix)
string(REGEX REPLACE "/$" "" MORVALEN_PKGCONFIG_TO_PREFIX "${MORVALEN_PKGCONFIG_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/morvalen-ip.pc.in
               ${PROJECT_BINARY_DIR}/morvalen-ip.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/morvalen-ip.pc DESTINATION ${MORVALEN_PKGCONFIG_INSTALL_DIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${MORVALEN_EXAMPLES_INSTALL_DIR})
# An empty docs/ is not in a checkout.
if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/docs)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TARGET morvalen-synth)
  install(TARGETS morvalen-synth RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  include(${CMAKE_CURRENT_LIST_DIR}/MorvalenManPage.cmake)
endif()
