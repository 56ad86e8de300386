#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The bundled examples (and the refusals the report's browser test draws) through morvalen-synth in each output style and with --check, every
# stream, exit status and design file gathered into one folder: run_examples.sh TOOL EXAMPLES REFUSALS OUT
set -uo pipefail
tool=$1 examples=$2 refusals=$3 out=$4
rm -rf "$out" && mkdir -p "$out/work"
cd "$out/work" || exit 1
ln -s "$examples" examples
files=(examples/*.json)
for style in as-written pretty compact; do
  option=()
  [[ $style != as-written ]] && option=(--$style)
  rm -rf morvalen
  "$tool" "${option[@]}" "${files[@]}" >"../$style.out" 2>"../$style.err"
  echo "exit $?" >>"../$style.err"
done
mv morvalen ../morvalen
"$tool" --check "${files[@]}" >"../check.out" 2>"../check.err"
echo "exit $?" >>"../check.err"
"$tool" --list >"../list.out" 2>&1
"$tool" --help >"../help.out" 2>&1
ln -s "$refusals" refusals.json
for mode in synthesis check; do
  option=()
  [[ $mode == check ]] && option=(--check)
  "$tool" "${option[@]}" refusals.json >"../refusals-$mode.out" 2>"../refusals-$mode.err"
  echo "exit $?" >>"../refusals-$mode.err"
done
rm -rf morvalen
cd .. && rm -rf work
