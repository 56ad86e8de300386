# SPDX-License-Identifier: Apache-2.0
# Shared by the install and packaging stages: running the README's commands, hosts in folders
# of their own, the fake real flow. The stage sets stage_name and scratch first.

fail() {
  echo "$stage_name: $*" >&2
  exit 1
}

# The commands of the first sh block after a README heading, with their continuation lines.
readme_commands() {
  awk -v heading="$1" '$0 == heading { found = 1; next }
    found && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$root/README.md"
}

# Runs a host in a folder of its own and checks that it printed a "synth_info" and that the
# stand-in flow wrote the design it names there: synthesise_in DIR COMMAND...
synthesise_in() {
  local dir=$1 design
  shift
  mkdir -p "$dir"
  (cd "$dir" && "$@" >"$dir/out.txt") || fail "failed in $dir: $*"
  grep -q synth_info "$dir/out.txt" || fail "no synth_info from: $*"
  design=$(grep -o 'morvalen_[A-Za-z0-9_]*_graph' "$dir/out.txt" | head -n 1)
  [[ -n "$design" && -s "$dir/morvalen/$design.json" ]] ||
    fail "no design file in $dir/morvalen for: $*"
}

# Checks that the flow that took the stand-in's place was called, and the stand-in was not:
# synthesise_with_real_flow DIR MORVALEN-SYNTH EXAMPLES-DIR
synthesise_with_real_flow() {
  local dir=$1 synth=$2 examples=$3
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && "$synth" -q "$examples/fft_dit_1ch.json" >/dev/null) ||
    fail "morvalen-synth failed with the real flow in $dir"
  grep -qx 'morvalen_top_rx_fft0_graph' "$dir/real-flow.log" ||
    fail "the plug-in did not call the flow that took the stand-in's place"
  [[ ! -e "$dir/morvalen" ]] || fail "the stand-in flow still ran"
}

# Builds the fake real flow as libmorvalen.so in DIR: build_fake_flow DIR
build_fake_flow() {
  mkdir -p "$1"
  c++ -std=c++20 -shared -fPIC -O2 -Wall -Wextra -Werror -I"$root/flow/include" \
    "$root/tests/install/fake_flow/fake_flow.cpp" -o "$1/libmorvalen.so"
}

# Every ELF file below DIR: runpaths only $ORIGIN-relative, and no path of the source or build
# tree left in any installed file.
check_no_build_paths() {
  local dir=$1 file runpath
  while IFS= read -r file; do
    if file -b "$file" | grep -q '^ELF'; then
      runpath=$(readelf -d "$file" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')
      [[ -z "$runpath" || "$runpath" == '$ORIGIN'* ]] || fail "$file has runpath $runpath"
    fi
  done < <(find "$dir" -type f)
  if grep -rlF "$root" "$dir"; then fail "build paths left in the files above"; fi
}

# The Python package below the folder SITE imports and synthesises an example with the plug-in
# installed beside it, in DIR: python_synthesises DIR SITE EXAMPLES
python_synthesises() {
  local dir=$1 site=$2 examples=$3
  mkdir -p "$dir"
  (cd "$dir" && PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$site /usr/bin/python3 -c '
import sys, morvalen
[result] = morvalen.synthesise(morvalen.load(sys.argv[1]), progress=False)
assert result.outcome == "synthesised" and result.design_files[0].is_file(), result
assert morvalen.__file__.startswith(sys.argv[2]), morvalen.__file__
' "$examples/matrix_mult.json" "$site") || fail "the Python package in $site does not synthesise"
}
