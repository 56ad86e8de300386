# SPDX-License-Identifier: Apache-2.0
# The whole suite again, built with AddressSanitizer (LeakSanitizer included) and
# UndefinedBehaviorSanitizer; any report fails its test. Assertions stay on (no NDEBUG), so
# RapidJSON's own checks run too.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
configure_and_build "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" "-DCMAKE_CXX_FLAGS=$sanitizer_flags" \
  -DMORVALEN_BUILD_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1
# The cluster test runs once, in the unit stage: it starts daemons, and tests no sanitised code.
ctest --test-dir "$root/build-asan" -j "$jobs" -LE slurm --output-on-failure
