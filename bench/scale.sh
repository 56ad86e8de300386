#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The command-line host on large inputs: peak resident memory and wall time of morvalen-synth
# for one instance with a 200 MB "Coeffs" text (the stand-in flow) and for one million small
# instances (a flow that answers at once, beside a plain RapidJSON DOM parse of the same file
# in the same run). Builds the Release tree build-bench-release/ (bench/run.sh's, tools included);
# the inputs go there too.
# MORVALEN_SCALE_COUNT and MORVALEN_SCALE_COEFFS_BYTES change the sizes (the smoke run of the
# test command uses small ones).
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"
build=${MORVALEN_BENCH_BUILD:-$root/build-bench-release}
count=${MORVALEN_SCALE_COUNT:-1000000}
coeffs_bytes=${MORVALEN_SCALE_COEFFS_BYTES:-200000000}
configure_and_build "$build" -DCMAKE_BUILD_TYPE=Release -DMORVALEN_BUILD_TESTS=OFF \
  -DMORVALEN_BUILD_TOOLS=ON -DMORVALEN_BUILD_BENCH=ON
helper=$build/bin/morvalen_bench_scale
synth=$build/bin/morvalen-synth
work=$build/scale
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

size() { stat -c %s "$1"; }
# ratio A B: A/B with two decimals
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# field NAME LINE: the value after NAME in a line of "measure"
field() { awk -v name="$1" '{ for (i = 1; i < NF; ++i) if ($i == name) print $(i + 1) }' <<<"$2"; }
check() { [[ $(field status "$1") == 0 ]] || { echo "scale: $2 failed: $1" >&2; exit 1; }; }

"$helper" coeffs "$coeffs_bytes" "$work/coeffs.json"
input=$(size "$work/coeffs.json")
run=$(cd "$work" && "$helper" measure "$synth" -q -o "$work/coeffs.out.json" "$work/coeffs.json")
check "$run" "the Coeffs instance"
peak=$(field peak_rss "$run")
echo "coeffs: input $input bytes, peak $peak bytes ($(ratio "$peak" "$input") x the input)," \
  "$(field seconds "$run") s"

"$helper" many "$count" "$work/many.json"
input=$(size "$work/many.json")
parse=$("$helper" measure "$helper" parse "$work/many.json")
check "$parse" "the DOM parse"
run=$(cd "$work" && LD_LIBRARY_PATH="$build/bench/flow" \
  "$helper" measure "$synth" -q -o "$work/many.out.json" "$work/many.json")
check "$run" "the small instances"
peak=$(field peak_rss "$run")
echo "many: $count instances, input $input bytes, peak $peak bytes" \
  "($(ratio "$peak" "$input") x the input), $(field seconds "$run") s;" \
  "DOM parse $(field seconds "$parse") s, peak $(field peak_rss "$parse") bytes;" \
  "time $(ratio "$(field seconds "$run")" "$(field seconds "$parse")") x the DOM parse"
