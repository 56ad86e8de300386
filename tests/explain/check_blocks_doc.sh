#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fails when docs/blocks.md is not what scripts/blocks-doc.sh writes with this build's
# morvalen-synth, and prints the command that writes it anew (from the project root, with the
# tool's path relative to it when it lies below it).
set -euo pipefail
root=$1
cd "$root"
synth=$(realpath --relative-to=. "$2")
[[ $synth == ../* ]] && synth=$2
if ! ./scripts/blocks-doc.sh "$synth" | diff -u docs/blocks.md -; then
  echo "docs/blocks.md differs from morvalen-synth --describe (above); write it anew with:" >&2
  echo "  ./scripts/blocks-doc.sh $synth > docs/blocks.md" >&2
  exit 1
fi
