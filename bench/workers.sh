#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The synthesis in worker processes, against a flow that takes 200 ms per block without using
# the processor: 64 instances at -j 8, whose floor is 8 rounds of 200 ms, 1.6 s (one worker
# would take 12.8 s); the target is at most 1.15 times the floor, 1.84 s. Builds the Release tree
# build-bench-workers/ with the tests' misbehaving flow (its plug-in folder does what the design
# names say: "slow200"), and times the whole command ten times by bash's own clock.
# MORVALEN_WORKERS_BENCH_JOBS changes -j, MORVALEN_WORKERS_BENCH_COUNT the number of instances,
# MORVALEN_BUILD_JOBS the build's parallelism.
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"
build=${MORVALEN_BENCH_BUILD:-$root/build-bench-workers}
jobs=${MORVALEN_BUILD_JOBS:-$jobs}
workers=${MORVALEN_WORKERS_BENCH_JOBS:-8}
count=${MORVALEN_WORKERS_BENCH_COUNT:-64}

cmake -S "$root" -B "$build" -G Ninja -DMORVALEN_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
  -DMORVALEN_BUILD_TESTS=ON -DMORVALEN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target morvalen-synth morvalen_misbehaving_plugin >/dev/null
work=$build/workers-bench
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

{
  printf '['
  for ((i = 0; i < count; ++i)); do
    ((i > 0)) && printf ',\n'
    printf '{"instance_name":"bench::b%d::slow200","class_name":"tq::morvalen::dds_mixer::DdsMixer",' "$i"
    printf '"tmpl_params":[{"name":"DataType","value":"cint16"},{"name":"WindowSize","value":"256"}],'
    printf '"ctor_params":[{"name":"phaseIncr","value":"1024"}]}'
  done
  printf ']\n'
} >"$work/in.json"

command=("$build/bin/morvalen-synth" --plugin "$build/tests/misbehaving_flow/plugin/libmorvalen_ip.so"
  -j "$workers" -q -o "$work/out.json" "$work/in.json")
cd "$work"  # where the flow writes its design files
"${command[@]}" # once, checked: every instance synthesised
floor=$(awk -v n="$count" -v j="$workers" 'BEGIN { printf "%.2f", 0.2 * int((n + j - 1) / j) }')
echo "workers: $count instances of a 200 ms flow at -j $workers; floor $floor s," \
  "target $(awk -v f="$floor" 'BEGIN { printf "%.2f", 1.15 * f }') s (1.15 x the floor)"
times=()
for ((run = 0; run < 10; ++run)); do
  start=$EPOCHREALTIME
  "${command[@]}"
  times+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')")
done
echo "workers: wall times ${times[*]} s"
echo "workers: median $(printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { printf "%.3f", (t[int((NR + 1) / 2)] + t[int(NR / 2) + 1]) / 2 }') s"
