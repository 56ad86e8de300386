#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The order the blocks start in, from the history of their flow times, and the shards' split.
# With the tests' misbehaving flow (its plug-in folder does what the design names say: "slow200"
# sleeps 200 ms without using the processor), in the Release tree build-bench-schedule/:
#  1. 39 blocks of 200 ms then one of 4 s, at -j 4: the floor is the larger of the longest block
#     and the total over the jobs, 4.0 s; the target for a run with a history is 1.05 x the
#     floor, 4.2 s. The first run (no history) and three runs with it, timed by bash's clock.
#  2. 64 blocks of 200 ms at -j 8, with a history: floor 1.6 s, target 1.15 x, 1.84 s.
#  3. 8 blocks of 4 s and 56 of 200 ms (every eighth a long one) in 4 shards: each share's
#     expected time, the sum of its blocks' last flow times in the history, by place (no plan)
#     and by the plan (--shard-plan); the target is every share within 10 % of the others.
# MORVALEN_BUILD_JOBS changes the build's parallelism.
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"
build=${MORVALEN_BENCH_BUILD:-$root/build-bench-schedule}
jobs=${MORVALEN_BUILD_JOBS:-$jobs}

cmake -S "$root" -B "$build" -G Ninja -DMORVALEN_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
  -DMORVALEN_BUILD_TESTS=ON -DMORVALEN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target morvalen-synth morvalen-synth-worker \
  morvalen_misbehaving_plugin >/dev/null
synth=$build/bin/morvalen-synth
plugin=$(find "$build/tests/misbehaving_flow" -name libmorvalen_ip.so -path '*plugin*' | head -1)
work=$build/schedule-bench
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

# instances FILE WORD...: a DDS mixer per word, named "bench::b<I>::WORD".
instances() {
  local file=$1 i=0
  shift
  {
    printf '['
    for word in "$@"; do
      ((i > 0)) && printf ',\n'
      printf '{"instance_name":"bench::b%d::%s","class_name":"tq::morvalen::dds_mixer::DdsMixer",' "$i" "$word"
      printf '"tmpl_params":[{"name":"DataType","value":"cint16"},{"name":"WindowSize","value":"256"}],'
      printf '"ctor_params":[{"name":"phaseIncr","value":"1024"}]}'
      i=$((i + 1))
    done
    printf ']\n'
  } >"$file"
}
timed() { # prints the wall time of the command, in seconds
  local start=$EPOCHREALTIME
  "$@"
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }'
}

words=()
for ((i = 0; i < 39; ++i)); do words+=(slow200); done
words+=(slow4000)
instances long-last.json "${words[@]}"
mkdir one
run=("$synth" --plugin "$plugin" -C one -j 4 -q -o out.json long-last.json)
first=$(timed "${run[@]}")
again=()
for ((r = 0; r < 3; ++r)); do again+=("$(timed "${run[@]}")"); done
echo "schedule: 39 x 200 ms then 4 s at -j 4; floor 4.00 s, target 4.20 s (1.05 x the floor)"
echo "schedule: without a history $first s; with it ${again[*]} s"

words=()
for ((i = 0; i < 64; ++i)); do words+=(slow200); done
instances equal.json "${words[@]}"
mkdir two
run=("$synth" --plugin "$plugin" -C two -j 8 -q -o out.json equal.json)
"${run[@]}"
equal=()
for ((r = 0; r < 3; ++r)); do equal+=("$(timed "${run[@]}")"); done
echo "schedule: 64 x 200 ms at -j 8 with a history; floor 1.60 s, target 1.84 s (1.15 x):" \
  "${equal[*]} s"

words=()
for ((i = 0; i < 64; ++i)); do ((i % 8 == 0)) && words+=(slow4000) || words+=(slow200); done
instances shards.json "${words[@]}"
mkdir three
# The history, in the cache's folder: one run of every block; then the entries go, the history
# stays, and each shard calls the flow for its share, logging each call's time.
"$synth" --plugin "$plugin" -C three --cache cache -j 16 -q -o out.json shards.json
share_times() { # the log's seconds, summed per shard: "S1 S2 S3 S4"
  for k in 1 2 3 4; do
    awk -v k="$k" -F'"seconds":' '$0 ~ "\"shard\":\"" k "/4\"" { mine = 1; next }
      /"run":/ { mine = 0 } mine && NF > 1 { split($2, v, ","); total += v[1] }
      END { printf "%.2f ", total }' "$1"
  done
}
for plan in none plan; do
  find cache -mindepth 1 -maxdepth 1 -type d -exec rm -rf {} +
  for k in 1 2 3 4; do
    extra=()
    [[ $plan == plan ]] && extra=(--shard-plan cache/plan)
    "$synth" --plugin "$plugin" -C three --cache cache -j 16 -q --shard "$k/4" "${extra[@]}" \
      --log "shards-$plan.jsonl" shards.json
  done
  times=$(share_times "shards-$plan.jsonl")
  split=$([[ $plan == plan ]] && echo "by the plan" || echo "by place")
  echo "schedule: 8 x 4 s and 56 x 200 ms in 4 shards, $split: share times $times s" \
    "(spread $(awk -v t="$times" 'BEGIN { n = split(t, s, " "); lo = s[1]; hi = s[1]
      for (i = 2; i <= n; ++i) { if (s[i] < lo) lo = s[i]; if (s[i] > hi) hi = s[i] }
      printf "%.1f", 100 * (hi - lo) / lo }') %)"
done
