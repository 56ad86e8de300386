# SPDX-License-Identifier: Apache-2.0
# morvalen-synth's man page, made by help2man from the built host's --help and --version and a
# FILES section, dated by SOURCE_DATE_EPOCH and gzipped as Debian installs man pages.
find_program(MORVALEN_HELP2MAN help2man)
find_program(MORVALEN_GZIP gzip)
if(NOT MORVALEN_HELP2MAN OR NOT MORVALEN_GZIP)
  message(WARNING "help2man or gzip not found: morvalen-synth is installed without a man page")
  return()
endif()

set(MORVALEN_MAN_PAGE ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_MANDIR}/man1/morvalen-synth.1)
set(MORVALEN_MAN_FILES ${PROJECT_BINARY_DIR}/package/morvalen-synth.h2m)
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/morvalen-synth.h2m.in ${MORVALEN_MAN_FILES}
               @ONLY)
add_custom_command(OUTPUT ${MORVALEN_MAN_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${MORVALEN_SOURCE_DATE_EPOCH}
          ${MORVALEN_HELP2MAN} --no-info --section=1 --include=${MORVALEN_MAN_FILES}
          "--name=synthesise IP-block instance descriptions with the morvalen-ip plug-in"
          --output=${MORVALEN_MAN_PAGE} $<TARGET_FILE:morvalen-synth>
  COMMAND ${MORVALEN_GZIP} -9nf ${MORVALEN_MAN_PAGE}
  DEPENDS morvalen-synth ${MORVALEN_MAN_FILES}
  COMMENT "Generating the morvalen-synth man page"
  VERBATIM)
add_custom_target(morvalen_man_page ALL DEPENDS ${MORVALEN_MAN_PAGE}.gz)
install(FILES ${MORVALEN_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
