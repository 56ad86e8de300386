# SPDX-License-Identifier: Apache-2.0
# Line coverage of the plug-in's own sources (blocks/, plugin/) over the whole suite but the
# concurrency test, printed with gcovr. A measurement, not a gate.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
build=$root/build-coverage
configure_and_build "$build" -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS=--coverage -fprofile-update=atomic" -DMORVALEN_BUILD_BENCH=OFF
find "$build" -name '*.gcda' -delete
log=$build/ctest.log
# Without the concurrency test (it runs in the unit, ASan and TSan stages): it covers no line
# of its own, and here its eight threads spend a minute contending for the atomic counters;
# nor the cluster test, which runs once, in the unit stage.
ctest --test-dir "$build" -j "$jobs" -LE "concurrency|slurm" --output-on-failure >"$log" ||
  { cat "$log"; exit 1; }
# CMake's compiler probe leaves coverage notes of its own in CMakeFiles/<version>/.
gcovr --root "$root" --object-directory "$build" --exclude-directories "$build/CMakeFiles/[0-9][^/]*/" \
  --filter "$root/(blocks|plugin)/" --print-summary -j "$jobs"
