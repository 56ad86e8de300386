# SPDX-License-Identifier: Apache-2.0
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

stage_name=50-install
source "$root/scripts/install_checks.sh"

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
# The Python package, in Debian's folder below each prefix, synthesises with what it finds beside it.
for tree in "$system" "$stage"; do
  python_synthesises "$scratch/python-$(basename "$tree")" "$tree/lib/python3/dist-packages" "$examples"
done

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
build_fake_flow "$scratch/real-flow"
ln -sfn "$scratch/real-flow/libmorvalen.so" "$stage/$libdir/morvalen/flow/libmorvalen.so"
synthesise_with_real_flow "$scratch/run-real" "$stage/bin/morvalen-synth" "$examples"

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
  "a real flow in the stand-in's place, bash completion and the Python package all work"
