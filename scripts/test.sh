#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The whole test suite: installs what it needs, then runs every stage in scripts/stages/ in
# order. Fails on the first stage that fails.
set -euo pipefail
source "$(dirname "$0")/common.sh"
ensure_packages
# Every temporary file of the stages goes below the build trees, and the folder goes at the end:
# nothing is left in the system's temporary folder.
export TMPDIR=$root/build-tmp
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
for stage in "$root"/scripts/stages/*.sh; do
  echo "== $(basename "$stage" .sh)"
  bash "$stage"
done
if [[ -n "$(ls -A "$TMPDIR")" ]]; then
  echo "== left in the temporary folder (removed):" $(ls -A "$TMPDIR")
fi
rm -rf "$TMPDIR"
echo "== all stages passed"
