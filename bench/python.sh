#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Python package against the command line, each pair measured side by side in one run
# (bench/python_bench.py): check of 100,000 instances (target: Python at most 1.5 x the command
# line's --check of the same file), synthesis of 10,000 instances with the stand-in flow (1.3 x),
# 64 instances of a 200 ms flow with jobs=8 (1.15 x the ideal 1.6 s) and `import morvalen`
# (under 150 ms). Builds the Release tree build-bench-python/ with the tests' misbehaving flow,
# whose "slow200" designs take 200 ms without using the processor. MORVALEN_BUILD_JOBS sets the
# build's parallelism, MORVALEN_PYTHON_BENCH_RUNS the runs of each figure (the median is shown).
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"
build=${MORVALEN_BENCH_BUILD:-$root/build-bench-python}
cmake -S "$root" -B "$build" -G Ninja -DMORVALEN_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
  -DMORVALEN_BUILD_TESTS=ON -DMORVALEN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${MORVALEN_BUILD_JOBS:-$jobs}" \
  --target morvalen-synth morvalen_misbehaving_plugin morvalen_python \
  morvalen_python_files >/dev/null
work=$build/python-bench
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
PYTHONPATH=$build/lib/python3/dist-packages /usr/bin/python3 "$root/bench/python_bench.py" \
  "$build/bin/morvalen-synth" "$build/tests/misbehaving_flow/plugin/libmorvalen_ip.so" "$work" \
  "${MORVALEN_PYTHON_BENCH_RUNS:-5}"
