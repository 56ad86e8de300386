# SPDX-License-Identifier: Apache-2.0
# The concurrency test (label "concurrency") built with ThreadSanitizer: eight threads on
# documents of their own, every family at once. Only that test is built here.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
build=$root/build-tsan
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVALEN_WERROR=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" "-DCMAKE_CXX_FLAGS=-fsanitize=thread" \
  -DMORVALEN_BUILD_BENCH=OFF -DMORVALEN_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target concurrency_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir "$build" -L concurrency --no-tests=error --output-on-failure
