# The README's installing commands, run as written from the project root (Release, /usr prefix,
# no compiler warning allowed), into a staging root given by DESTDIR. Then the installed trees:
# hosts built against the /opt one through find_package (imported targets, components) and
# pkg-config, the installed morvalen-synth run from another folder and from a moved tree, a
# fake real flow put in the stand-in's place. The binaries must find each other by their
# runpaths alone, so LD_LIBRARY_PATH is cleared throughout.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
unset LD_LIBRARY_PATH

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "50-install: $*" >&2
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

commands=$(readme_commands "## Installing")
[[ "$commands" == *"cmake --install"* ]] || fail "no installing commands in the README"
rm -rf "$root/build-release"
log=$scratch/readme.log
(cd "$root" && DESTDIR=$scratch/root bash -euo pipefail -c "$commands") >"$log" 2>&1 ||
  { cat "$log"; fail "the README's installing commands failed"; }
if grep -n 'warning:' "$log"; then fail "the README's build warns (above)"; fi

build=$root/build-release
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
system=$scratch/root/usr
stage=$scratch/root/opt/morvalen-ip
for tree in "$system" "$stage"; do
  check_no_build_paths "$tree"
  [[ -s "$tree/share/man/man1/morvalen-synth.1.gz" ]] || fail "no man page in $tree"
  [[ -L "$tree/$libdir/morvalen/flow/libmorvalen.so" ]] || fail "no flow link in $tree"
  # Debian's files are for the packages only, the licence for a plain install.
  [[ ! -e "$tree/share/doc/morvalen-ip/copyright" && ! -e "$tree/share/lintian" ]] ||
    fail "Debian's files installed in $tree"
  [[ -s "$tree/share/doc/morvalen-ip/LICENSE" ]] || fail "no LICENSE in $tree"
  # The public library folder holds nothing of ours: only morvalen/ and the development files.
  extra=$(find "$tree/$libdir" -mindepth 1 -maxdepth 1 -not -name morvalen -not -name cmake \
    -not -name pkgconfig)
  [[ -z "$extra" ]] || fail "in the public library folder: $extra"
done
zcat "$system/share/man/man1/morvalen-synth.1.gz" | grep -q '^\.SH FILES' ||
  fail "the man page has no FILES section"
grep -qx 'prefix=/usr' "$system/$libdir/pkgconfig/morvalen-ip.pc" ||
  fail "the .pc file installed to /usr does not say prefix=/usr"
examples=$stage/share/morvalen-ip/examples

# The out-of-tree host through find_package; a version the package does not serve and a
# component it does not have are refused, the latter by name.
consumer=$root/tests/install/consumer
cmake -S "$consumer" -B "$scratch/consumer-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$stage" \
  -DMORVALEN_IP_WANTED_VERSION="$version" >/dev/null
cmake --build "$scratch/consumer-cmake" >/dev/null
if cmake -S "$consumer" -B "$scratch/consumer-wrong" -G Ninja -DCMAKE_PREFIX_PATH="$stage" \
  -DMORVALEN_IP_WANTED_VERSION=999.0 >/dev/null 2>&1; then
  fail "find_package accepted version 999.0 of morvalen-ip $version"
fi
if cmake -S "$consumer" -B "$scratch/consumer-component" -G Ninja -DCMAKE_PREFIX_PATH="$stage" \
  "-DMORVALEN_IP_COMPONENTS=headers;fft" >"$scratch/component.txt" 2>&1; then
  fail "find_package accepted the unknown component fft"
fi
grep -q 'morvalen-ip has no component "fft"' "$scratch/component.txt" ||
  fail "no clear message for an unknown component: $(cat "$scratch/component.txt")"
synthesise_in "$scratch/run-cmake" \
  "$scratch/consumer-cmake/consumer" "$examples/dds_mixer.json"
stand_in=$(realpath "$stage/$libdir/morvalen/stand-in/libmorvalen.so")
grep -qxF "flow: $stand_in" "$scratch/run-cmake/out.txt" ||
  fail "the consumer did not load the installed flow: $(cat "$scratch/run-cmake/out.txt")"

# The same host through pkg-config.
export PKG_CONFIG_PATH=$stage/$libdir/pkgconfig
[[ $(pkg-config --modversion morvalen-ip) == "$version" ]] || fail "pkg-config version"
read -ra cflags <<<"$(pkg-config --cflags morvalen-ip)"
c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror "${cflags[@]}" \
  -DMORVALEN_IP_PLUGIN="\"$(pkg-config --variable=plugin morvalen-ip)\"" \
  "$consumer/consumer.cpp" -o "$scratch/consumer-pkgconfig" -ldl
synthesise_in "$scratch/run-pkgconfig" \
  "$scratch/consumer-pkgconfig" "$examples/dds_mixer.json"
unset PKG_CONFIG_PATH

# The installed host finds the installed plug-in from any working folder, also once its tree
# has been moved.
synthesise_in "$scratch/run-synth" \
  "$stage/bin/morvalen-synth" -q "$examples/fir_decimate_sym.json"
mv "$system" "$scratch/moved"
synthesise_in "$scratch/run-moved" \
  "$scratch/moved/bin/morvalen-synth" -q "$examples/matrix_mult.json"

# A real flow takes the stand-in's place by the link alone; the plug-in then calls it.
c++ -std=c++20 -shared -fPIC -O2 -Wall -Wextra -Werror -I"$root/flow/include" \
  "$root/tests/install/fake_flow/fake_flow.cpp" -o "$scratch/libmorvalen.so"
ln -sfn "$scratch/libmorvalen.so" "$stage/$libdir/morvalen/flow/libmorvalen.so"
mkdir -p "$scratch/run-real"
(cd "$scratch/run-real" && "$stage/bin/morvalen-synth" -q "$examples/fft_dit_1ch.json" >/dev/null) ||
  fail "morvalen-synth failed with the fake real flow"
grep -qx 'morvalen_top_rx_fft0_graph' "$scratch/run-real/real-flow.log" ||
  fail "the plug-in did not call the flow that took the stand-in's place"
[[ ! -e "$scratch/run-real/morvalen" ]] || fail "the stand-in still ran"

# Bash completion: options from the program's --help, folders after -C.
completion=$stage/share/bash-completion/completions/morvalen-synth
mkdir -p "$scratch/complete/workdir" && touch "$scratch/complete/workfile"
complete_words() {
  (cd "$scratch/complete" && bash -c 'source "$1"; shift; COMP_WORDS=("$@")
     COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _morvalen_synth; echo "${COMPREPLY[*]}"' \
    _ "$completion" "$stage/bin/morvalen-synth" "$@")
}
[[ $(complete_words --pl) == --plugin ]] || fail "completion of --pl: $(complete_words --pl)"
[[ $(complete_words -C work) == workdir ]] || fail "completion after -C: $(complete_words -C work)"
[[ $(complete_words -o work) == *workfile* ]] || fail "completion after -o"
for option in $("$stage/bin/morvalen-synth" --help | grep -oE -- '--[a-z][-a-z]*' | sort -u); do
  [[ " $(complete_words --) " == *" $option "* ]] || fail "completion lacks $option"
done
echo "50-install: the README's installing commands, find_package, pkg-config, a moved tree," \
  "a real flow in the stand-in's place and bash completion all work"
