#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The exported interface of the plug-in and of the stand-in flow against its description in abi/.
# Builds both with debug information in build-abi/, describes each with abidw (the exported
# functions and every type they reach) and compares with abidiff: any difference, an added
# function too, fails. With --refresh it writes the descriptions into abi/ instead (or into
# MORVALEN_ABI_DIR): the one command to run after a deliberate change of the interface.
set -euo pipefail
source "$(dirname "$0")/common.sh"

usage() {
  echo "usage: $0 [--refresh]" >&2
  exit 2
}
refresh=false
case $# in
  0) ;;
  1) [[ $1 == --refresh ]] || usage; refresh=true ;;
  *) usage ;;
esac
baseline=${MORVALEN_ABI_DIR:-$root/abi}
build=$root/build-abi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVALEN_WERROR=ON \
  -DMORVALEN_BUILD_TESTS=OFF -DMORVALEN_BUILD_TOOLS=OFF -DMORVALEN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target morvalen_ip morvalen_flow
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")

# library file, and the name of its description
libraries=("$build/$libdir/morvalen/libmorvalen_ip.so" libmorvalen_ip.abi
  "$build/$libdir/morvalen/flow/libmorvalen.so" libmorvalen.abi)
mkdir -p "$build/abi" "$baseline"
status=0
for ((i = 0; i < ${#libraries[@]}; i += 2)); do
  library=${libraries[i]} name=${libraries[i + 1]}
  # No paths and no source locations: the description changes only with the interface.
  abidw --no-corpus-path --no-comp-dir-path --no-show-locs --out-file "$build/abi/$name" "$library"
  if $refresh; then
    cp "$build/abi/$name" "$baseline/$name"
    echo "abi: wrote $baseline/$name"
  elif ! abidiff "$baseline/$name" "$build/abi/$name"; then
    echo "abi: $(basename "$library") differs from abi/$name (above); if that is meant," \
      "run ./scripts/abi.sh --refresh and commit abi/" >&2
    status=1
  fi
done
exit "$status"
