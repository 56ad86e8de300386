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

## Warnings

`morvalen-synth --check`, and a synthesis, print each warning on a line of its own after the
line of its instance, ending in the warning's code in brackets. A warning never changes the exit
status; with `--strict` a warning is an error. The codes below are stable: a script may match on
them. Each is shown with one example, the text after "warning: " as `--check` prints it for a
description of tests/explain/warning_cases.json.
HEAD
# The first line of each code, in the order the cases first give them. Some cases are refused,
# so --check ends in 1; anything else is a fault.
status=0
lines=$("$synth" --check tests/explain/warning_cases.json 2>&1) || status=$?
[[ $status -le 1 ]] || { echo "$0: $synth --check ended in $status" >&2; exit 1; }
sed -n 's/^.*: warning: \(.*\) \[\([a-z0-9-]*\)\]$/\2\t\1/p' <<<"$lines" |
  awk -F '\t' '!seen[$1]++ { printf "\n### `%s`\n\n```text\n%s\n```\n", $1, $2 }'
cat <<'HEAD'

## Blocks
HEAD
"$synth" --list | while read -r class _; do
  printf '\n### `%s`\n\n```text\n' "$class"
  "$synth" --describe "$class" | tail -n +3
  printf '```\n'
done
