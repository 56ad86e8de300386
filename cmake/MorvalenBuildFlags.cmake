# SPDX-License-Identifier: Apache-2.0
# Reproducible and, for a Debian package, hardened binaries.

# The source and build folders appear in debug information, in __FILE__ and so in the build ID;
# mapped to fixed names, two builds in differently named folders give the same bytes. GCC tries
# the last map given first, so the build folder (often inside the source folder) comes last.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
                    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")

# The time stamp of everything generated (package archives, changelog, man page): the last
# commit's, unless the packager sets SOURCE_DATE_EPOCH; a tree without git history takes the
# time of its CMakeLists.txt, which a source archive keeps.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(MORVALEN_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE MORVALEN_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE git_status ERROR_QUIET)
  endif()
  if(NOT GIT_FOUND OR NOT git_status EQUAL 0 OR MORVALEN_SOURCE_DATE_EPOCH STREQUAL "")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt MORVALEN_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
  # string(TIMESTAMP) below, and the tools run at build time, read it from the environment.
  set(ENV{SOURCE_DATE_EPOCH} "${MORVALEN_SOURCE_DATE_EPOCH}")
endif()

# The packaged build compiles and links with Debian's flags (hardening=+all: stack protector,
# _FORTIFY_SOURCE, format checks, relro and bind-now) and debug information, which cpack strips
# but whose folders the build ID is hashed over. The build type keeps choosing the optimisation
# level, and the folders are mapped above.
if(MORVALEN_DPKG_BUILDFLAGS)
  find_program(MORVALEN_DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags REQUIRED)
  foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${MORVALEN_DPKG_BUILDFLAGS_PROGRAM} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O.*|f(file|debug|macro)-prefix-map=.*)$")
    set(MORVALEN_DPKG_${kind} ${flags})
  endforeach()
  add_compile_options(${MORVALEN_DPKG_CPPFLAGS} ${MORVALEN_DPKG_CXXFLAGS})
  add_link_options(${MORVALEN_DPKG_LDFLAGS})
  list(JOIN MORVALEN_DPKG_CPPFLAGS " " cppflags)
  list(JOIN MORVALEN_DPKG_CXXFLAGS " " cxxflags)
  list(JOIN MORVALEN_DPKG_LDFLAGS " " ldflags)
  message(STATUS "dpkg-buildflags: compile with ${cppflags} ${cxxflags}, link with ${ldflags}")
endif()
