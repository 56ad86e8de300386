#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fails when docs/blocks.md is not what scripts/blocks-doc.sh makes with this build's
# morvalen-synth, and says how to regenerate it.
set -euo pipefail
root=$1 synth=$2
if ! "$root/scripts/blocks-doc.sh" "$synth" | diff -u "$root/docs/blocks.md" -; then
  echo "docs/blocks.md differs from morvalen-synth --describe (above); regenerate it with:" >&2
  echo "  ./scripts/blocks-doc.sh $synth > docs/blocks.md" >&2
  exit 1
fi
