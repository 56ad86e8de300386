#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The whole test suite: installs what it needs, then runs every stage in scripts/stages/ in
# order, telling how long each took. Fails on the first stage that fails.
set -euo pipefail
source "$(dirname "$0")/common.sh"
ensure_packages
# Every temporary file of the stages goes below the build trees, and the folder goes at the end:
# nothing is left in the system's temporary folder.
export TMPDIR=$root/build-tmp
# A cache of the user's (MORVALEN_CACHE) would change what the tests see.
unset MORVALEN_CACHE
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
began=$SECONDS
times=()
for stage in "$root"/scripts/stages/*.sh; do
  name=$(basename "$stage" .sh)
  echo "== $name"
  stage_began=$SECONDS
  if ! bash "$stage"; then
    echo "== $name failed after $((SECONDS - stage_began)) s (all stages so far: $((SECONDS - began)) s)"
    exit 1
  fi
  echo "== $name: $((SECONDS - stage_began)) s"
  times+=("$name $((SECONDS - stage_began)) s")
done
if [[ -n "$(ls -A "$TMPDIR")" ]]; then
  echo "== left in the temporary folder (removed):" $(ls -A "$TMPDIR")
fi
rm -rf "$TMPDIR"
printf -v summary '%s, ' "${times[@]}"
echo "== stage times: ${summary%, }"
echo "== all stages passed in $((SECONDS - began)) s"
