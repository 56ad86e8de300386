#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the plug-in, the stand-in flow and morvalen-synth, then synthesises every bundled
# example in scratch/examples/, lists the design files the flow wrote there and writes the run's
# report page beside them.
set -euo pipefail
source "$(dirname "$0")/common.sh"
ensure_packages

# A tree of its own, without tests, so it never fights the test build's cache.
build="$root/build-run"
echo "== building into build-run/"
if ! log=$(configure_and_build "$build" -DMORVALEN_BUILD_TESTS=OFF -DMORVALEN_BUILD_BENCH=OFF 2>&1)
then
  echo "$log" >&2
  exit 1
fi

cd "$root"
scratch=scratch/examples
rm -rf "$scratch"
mkdir -p "$scratch"
echo "== morvalen-synth -C $scratch -o $scratch/synthesised.json --report $scratch/report.html examples/*.json"
status=0
"$build/bin/morvalen-synth" -C "$scratch" -o "$scratch/synthesised.json" \
  --report "$scratch/report.html" examples/*.json || status=$?
echo "== design files written by the flow in $scratch/morvalen/"
if [[ -d "$scratch/morvalen" ]]; then ls -1 "$scratch/morvalen"; else echo "(none)"; fi
echo "== the descriptions with their \"synth_info\", one JSON text per example: $scratch/synthesised.json"
echo "== the run's report, to open in a browser: $scratch/report.html"
exit "$status"
