# SPDX-License-Identifier: Apache-2.0
# Warnings for our own code, errors with MORVALEN_WERROR (on in the test stages, off for
# packagers, whose compiler may warn where ours does not); third-party headers come in as
# system includes.
function(morvalen_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
    $<$<BOOL:${MORVALEN_WERROR}>:-Werror>)
endfunction()
