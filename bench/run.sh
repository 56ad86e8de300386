#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the benchmark in a Release tree and runs it. Without arguments it takes the figures of
# docs/performance.md: medians of nine repetitions, interleaved so that drift of the machine hits
# a case and its floors alike. Any arguments replace those (e.g. --benchmark_min_time=0.01 for a
# smoke run, --benchmark_filter=FirDecimateSym for one family).
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"
build=${MORVALEN_BENCH_BUILD:-$root/build-bench-release}
configure_and_build "$build" -DCMAKE_BUILD_TYPE=Release \
  -DMORVALEN_BUILD_TESTS=OFF -DMORVALEN_BUILD_TOOLS=ON -DMORVALEN_BUILD_BENCH=ON
if (($# == 0)); then
  set -- --benchmark_repetitions=9 --benchmark_min_time=0.2 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
fi
"$build/bin/morvalen_bench" "$@"
