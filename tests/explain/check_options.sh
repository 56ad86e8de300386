#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# morvalen-synth --describe and --schema as a user runs them: the exit status and the message of
# each case, the output to a file, and no plug-in needed.
set -uo pipefail
synth=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# expect STATUS MESSAGE-PART ARGS...: runs the tool, checks the status and a part of its message
# (an empty part: no message at all).
expect() {
  local status=$1 message=$2
  shift 2
  "$synth" "$@" >"$scratch/out" 2>"$scratch/err"
  local got=$?
  if [[ $got -ne $status ]] ||
    { [[ -n $message ]] && ! grep -qF -- "$message" "$scratch/err"; } ||
    { [[ -z $message ]] && [[ -s $scratch/err ]]; }; then
    echo "FAILED: morvalen-synth $* gave $got (expected $status, a message with '$message'):"
    cat "$scratch/err"
    failures=$((failures + 1))
  fi
}

gemm=tq::morvalen::gemm::MatrixMult
expect 2 "unknown class tq::morvalen::fir::FirLenght" --describe tq::morvalen::fir::FirLenght
expect 2 "unknown class nothing (morvalen-synth --list shows the classes)" --schema nothing
expect 2 'unknown class FirSrSim; did you mean "tq::morvalen::fir::FirSrSym"?' --describe FirSrSim
# The last part of a class name names its block.
expect 0 "" --describe FirSrSym
[[ $(head -1 "$scratch/out") == tq::morvalen::fir::FirSrSym ]] ||
  { echo "FAILED: --describe FirSrSym does not describe tq::morvalen::fir::FirSrSym"; failures=$((failures + 1)); }
expect 0 "" --schema MatrixMult -o "$scratch/short.schema.json"
expect 2 "cannot write" --schema -o "$scratch/no/such/folder/schema.json"
# Both come from the tables compiled in: no plug-in is loaded.
expect 0 "" --describe "$gemm" --plugin "$scratch/no-plugin.so"
expect 0 "" --schema "$gemm" -o "$scratch/gemm.schema.json" --plugin "$scratch/no-plugin.so"

"$synth" --schema "$gemm" >"$scratch/stdout.json"
cmp -s "$scratch/stdout.json" "$scratch/gemm.schema.json" ||
  { echo "FAILED: --schema -o FILE differs from --schema on standard output"; failures=$((failures + 1)); }
cmp -s "$scratch/short.schema.json" "$scratch/gemm.schema.json" ||
  { echo "FAILED: --schema MatrixMult differs from --schema $gemm"; failures=$((failures + 1)); }
classes=$("$synth" --list | wc -l)
described=$("$synth" --describe | grep -c '^Block Details:$')
[[ $classes -eq $described ]] ||
  { echo "FAILED: --describe shows $described classes of $classes"; failures=$((failures + 1)); }

exit $((failures > 0))
