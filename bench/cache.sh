#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A run whose every instance is a cache hit against a run without the cache: 10,000 DDS mixer
# instances through the stand-in flow, which takes next to no time, both at -j 8; the target is
# at most 1.5 times the uncached run's wall time. Builds the Release tree build-bench-cache/,
# checks that the hits give the uncached run's bytes, then runs the two in turn, RUNS times each
# (A B A B ...: a drift of the machine's speed touches both), and prints every run's wall time,
# the medians and their ratio. MORVALEN_CACHE_BENCH_COUNT changes the number of instances,
# MORVALEN_CACHE_BENCH_JOBS -j, MORVALEN_CACHE_BENCH_RUNS the runs, MORVALEN_BUILD_JOBS the
# build's parallelism.
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"
build=${MORVALEN_BENCH_BUILD:-$root/build-bench-cache}
jobs=${MORVALEN_BUILD_JOBS:-$jobs}
workers=${MORVALEN_CACHE_BENCH_JOBS:-8}
count=${MORVALEN_CACHE_BENCH_COUNT:-10000}
runs=${MORVALEN_CACHE_BENCH_RUNS:-10}

cmake -S "$root" -B "$build" -G Ninja -DMORVALEN_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
  -DMORVALEN_BUILD_TESTS=OFF -DMORVALEN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target morvalen-synth morvalen_ip morvalen_flow >/dev/null
work=$build/cache-bench
rm -rf "$work"
mkdir -p "$work/plain" "$work/hits"
trap 'rm -rf "$work"' EXIT

{
  printf '['
  for ((i = 0; i < count; ++i)); do
    ((i > 0)) && printf ',\n'
    printf '{"instance_name":"bench::b%d::dds","class_name":"tq::morvalen::dds_mixer::DdsMixer",' "$i"
    printf '"tmpl_params":[{"name":"DataType","value":"cint16"},{"name":"WindowSize","value":"256"}],'
    printf '"ctor_params":[{"name":"phaseIncr","value":"1024"}]}'
  done
  printf ']\n'
} >"$work/in.json"

synth=$build/bin/morvalen-synth
plain=("$synth" -C "$work/plain" -j "$workers" -q -o "$work/plain.json" "$work/in.json")
hits=("$synth" -C "$work/hits" -j "$workers" -q --cache "$work/cache" -o "$work/hits.json"
  "$work/in.json")
"${plain[@]}"
"${hits[@]}" # fills the cache: every instance a miss
"${hits[@]}" # every instance a hit
cmp "$work/plain.json" "$work/hits.json"
# The history of flow times sits in -C without the cache and in the cache's folder with it.
diff -r -x .morvalen-history "$work/plain" "$work/hits" >/dev/null

# wall COMMAND...: the command's wall time in seconds, from its start to its end.
wall() {
  local start=$EPOCHREALTIME
  "$@"
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
plain_times=() hit_times=()
for ((run = 0; run < runs; ++run)); do
  plain_times+=("$(wall "${plain[@]}")")
  hit_times+=("$(wall "${hits[@]}")")
done
plain_median=$(printf '%s\n' "${plain_times[@]}" | median)
hit_median=$(printf '%s\n' "${hit_times[@]}" | median)
echo "cache: $count instances of the stand-in flow at -j $workers, $runs runs each (wall s)"
echo "  without the cache: ${plain_times[*]}; median $plain_median"
echo "  every one a hit:   ${hit_times[*]}; median $hit_median"
awk -v h="$hit_median" -v p="$plain_median" \
  'BEGIN { printf "  hits / uncached: %.2f (target: at most 1.50)\n", h / p }'
