#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# A stand-in for morvalen-synth's --shard and --cache, for proving the cluster's plumbing: each
# FILE is one flow call, whose result is the file's name and checksum. Of N shards, shard K
# takes the files at positions K, K+N, K+2N... and stores their results in the cache; a run
# without --shard writes every file's result in order, from the cache where it holds one, and
# counts a flow call for each other one. Every flow call is logged in CACHE/flow-calls.
#   fake_synth.sh [--shard K/N] [--shard-plan PLAN] [--cache DIR] [-q] [-o OUT] [--] FILE...
# For the tests: a shard waits until the file $MORVALEN_FAKE_GATE exists (when that is set),
# and shard $MORVALEN_FAKE_FAILING_SHARD fails.
set -euo pipefail
shard='' cache='' output=-
while (($# > 0)); do
  case $1 in
    --shard) shard=$2 && shift 2 ;;
    --shard-plan) shift 2 ;;
    --cache) cache=$2 && shift 2 ;;
    -o) output=$2 && shift 2 ;;
    -q) shift ;;
    --) shift && break ;;
    -*) echo "fake_synth: unknown option $1" >&2 && exit 2 ;;
    *) break ;;
  esac
done
(($# > 0)) || { echo "fake_synth: no FILE" >&2; exit 2; }
[[ -z $cache ]] || mkdir -p "$cache"

flow_call() { # POSITION FILE: prints the result, logs the call
  local sum
  sum=$(cksum <"$2")
  printf '%s %s\n' "$2" "$sum"
  [[ -z $cache ]] || echo "${shard:-assembling} $1" >>"$cache/flow-calls"
}

if [[ -n $shard ]]; then
  [[ $shard =~ ^([1-9][0-9]*)/([1-9][0-9]*)$ ]] || { echo "fake_synth: bad --shard" >&2; exit 2; }
  part=${BASH_REMATCH[1]} parts=${BASH_REMATCH[2]}
  [[ -n $cache ]] || { echo "fake_synth: --shard needs --cache" >&2; exit 2; }
  if [[ -n ${MORVALEN_FAKE_GATE-} ]]; then
    # Bounded by a count of polls, so that a gate never opened cannot hold the job for ever.
    for ((poll = 0; poll < 20000; poll++)); do
      [[ -e $MORVALEN_FAKE_GATE ]] && break
      sleep 0.05
    done
    [[ -e $MORVALEN_FAKE_GATE ]] || { echo "fake_synth: the gate never opened" >&2; exit 1; }
  fi
  [[ ${MORVALEN_FAKE_FAILING_SHARD-} != "$part" ]] || { echo "fake_synth: failing" >&2; exit 1; }
  mkdir -p "$cache/results"
  for ((position = part; position <= $#; position += parts)); do
    flow_call "$position" "${!position}" >"$cache/results/$position.part"
    mv "$cache/results/$position.part" "$cache/results/$position"
  done
  exit 0
fi

[[ $output == - ]] || exec >"$output.part"
for ((position = 1; position <= $#; position++)); do
  if [[ -n $cache && -f $cache/results/$position ]]; then
    cat "$cache/results/$position"
  else
    flow_call "$position" "${!position}"
  fi
done
[[ $output == - ]] || mv "$output.part" "$output"
