#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Writes the parameter reference, docs/blocks.md, to standard output: the --describe text of
# every class that MORVALEN_SYNTH lists, each under its heading.
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 MORVALEN_SYNTH > docs/blocks.md" >&2; exit 2; }
synth=$1
cat <<'HEAD'
# Block parameter reference

What each block class reads from its instance description and what it makes of it: every
parameter with its kind, its starting value (the value when the description does not give it),
the "Design-Spec" members it sets, what its value means where its kind does not say it, and what
`morvalen-synth --check` warns about in it; and the members the block fixes. Written by
`scripts/blocks-doc.sh` from `morvalen-synth --describe`, which finds all of it from the
plug-in's own tables and reading code; do not edit it by hand.
HEAD
"$synth" --list | while read -r class _; do
  printf '\n## `%s`\n\n```text\n' "$class"
  "$synth" --describe "$class" | tail -n +3
  printf '```\n'
done
