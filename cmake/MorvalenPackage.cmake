# The Debian package, built by `cpack -G DEB` (or the `package` target) in a tree configured
# with CMAKE_INSTALL_PREFIX=/usr, so that the library folder is the multiarch one.
set(MORVALEN_MAINTAINER "morvalen-ip maintainers <maintainers@users.noreply.c-seed-6ed9a774.example>")

# Debian wants a copyright file and, for a native package, a Debian-format changelog.gz in the
# package's doc folder.
string(TIMESTAMP MORVALEN_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP MORVALEN_COPYRIGHT_YEAR "%Y" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/copyright.in
               ${PROJECT_BINARY_DIR}/package/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/changelog.in
               ${PROJECT_BINARY_DIR}/package/changelog @ONLY)
find_program(MORVALEN_GZIP gzip REQUIRED)
execute_process(COMMAND ${MORVALEN_GZIP} -9nf ${PROJECT_BINARY_DIR}/package/changelog
                COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${PROJECT_BINARY_DIR}/package/copyright ${PROJECT_BINARY_DIR}/package/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The stand-in flow keeps the unversioned name the plug-in is linked against.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/templates/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME morvalen-ip)
# A library in the loader's folders must refresh its cache through libc's trigger.
file(WRITE ${PROJECT_BINARY_DIR}/package/triggers "activate-noawait ldconfig\n")

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build[^/]*/" "/scratch/")
set(CPACK_PACKAGE_NAME morvalen-ip)
set(CPACK_PACKAGE_CONTACT "${MORVALEN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IP-block synthesis plug-in for a signal-processing design tool")
set(CPACK_PACKAGE_DESCRIPTION
"The plug-in libmorvalen_ip.so synthesises the parameterised IP blocks of a
signal-processing design tool: a DDS mixer, two FFTs, eleven FIR filters
and a matrix multiplier. A host loads it, learns the supported block
classes from register_morvalen_apis, and calls an entry point with one
block instance's JSON description; the plug-in builds the design document
and runs the synthesis flow in libmorvalen.so.

This package holds the plug-in, a stand-in libmorvalen.so that checks
each design document and writes it to a file, the morvalen-synth
command-line host, the headers a host includes, a CMake package, a
pkg-config file and example instance descriptions.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MORVALEN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries come from dpkg-shlibdeps; the headers need RapidJSON's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "rapidjson-dev")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/package/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
