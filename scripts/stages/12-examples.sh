#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The README's first command, and its lines of morvalen-synth use after it, run as written from
# the project root: every example synthesised, the same extended description a plain run writes.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
stage_name=12-examples
source "$root/scripts/install_checks.sh"
log=$root/build-run/readme-examples.txt

"$root/scripts/run-examples.sh" >"$root/build-run.log" 2>&1 ||
  { cat "$root/build-run.log"; fail "./scripts/run-examples.sh failed"; }
grep -qx 'morvalen-synth: 18 of 18 instances synthesised' "$root/build-run.log" ||
  { cat "$root/build-run.log"; fail "./scripts/run-examples.sh did not synthesise every example"; }
mv "$root/build-run.log" "$root/build-run/run-examples.txt"

commands=$(readme_commands "## Running the examples")
[[ "$commands" == *"morvalen-synth --list"* ]] || fail "no morvalen-synth use in the README"
rm -rf "$root/scratch/work"
(cd "$root" && bash -euo pipefail -c "$commands") >"$log" 2>&1 ||
  { cat "$log"; fail "the README's morvalen-synth lines failed"; }
grep -q 'morvalenFirSrSym' "$log" || { cat "$log"; fail "no class list from --list"; }
grep -q '"synth_info"' "$log" || { cat "$log"; fail "no extended description on stdout"; }
grep -q '"synth_info"' "$root/scratch/work/graph.json" || fail "-o wrote no extended graph"
echo "12-examples: ./scripts/run-examples.sh and the README's morvalen-synth lines pass"
