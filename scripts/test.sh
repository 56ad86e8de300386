#!/usr/bin/env bash
# The whole test suite: installs what it needs, then runs every stage in scripts/stages/ in
# order. Fails on the first stage that fails.
set -euo pipefail
source "$(dirname "$0")/common.sh"
ensure_packages
for stage in "$root"/scripts/stages/*.sh; do
  echo "== $(basename "$stage" .sh)"
  bash "$stage"
done
echo "== all stages passed"
