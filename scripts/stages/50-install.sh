# The installed package: `cmake --install` into a staging prefix other than the configured one,
# hosts built against it through find_package and through pkg-config, the installed
# morvalen-synth run from another folder; then the Debian package, checked with lintian and
# run from a root unpacked with dpkg-deb -x. The binaries must find each other by their runpaths
# alone, so LD_LIBRARY_PATH is cleared throughout.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
unset LD_LIBRARY_PATH

build=$root/build-pkg-stage
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "50-install: $*" >&2
  exit 1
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

# One build configured for /usr, the prefix of the Debian package, and installed elsewhere.
configure_and_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DMORVALEN_BUILD_TESTS=OFF -DMORVALEN_BUILD_BENCH=OFF
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")

stage=$scratch/stage/opt/morvalen-ip
cmake --install "$build" --prefix "$stage" --strip >/dev/null
check_no_build_paths "$stage"
examples=$stage/share/morvalen-ip/examples
[[ -s "$stage/share/man/man1/morvalen-synth.1.gz" ]] || fail "no man page installed"

# The out-of-tree host through find_package; a version the package does not serve is refused.
consumer=$root/tests/install/consumer
cmake -S "$consumer" -B "$scratch/consumer-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$stage" \
  -DMORVALEN_IP_WANTED_VERSION="$version" >/dev/null
cmake --build "$scratch/consumer-cmake" >/dev/null
if cmake -S "$consumer" -B "$scratch/consumer-wrong" -G Ninja -DCMAKE_PREFIX_PATH="$stage" \
  -DMORVALEN_IP_WANTED_VERSION=999.0 >/dev/null 2>&1; then
  fail "find_package accepted version 999.0 of morvalen-ip $version"
fi
synthesise_in "$scratch/run-cmake" \
  "$scratch/consumer-cmake/consumer" "$examples/dds_mixer.json"
grep -qxF "flow: $(realpath "$stage/$libdir/libmorvalen.so")" "$scratch/run-cmake/out.txt" ||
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

# The installed host finds the installed plug-in from any working folder.
synthesise_in "$scratch/run-synth" \
  "$stage/bin/morvalen-synth" -q "$examples/fir_decimate_sym.json"

# The Debian package: lintian finds no error, and the unpacked tree runs where it lies.
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(echo "$build"/morvalen-ip_"$version"_*.deb)
[[ -f "$deb" ]] || fail "no package built"
lintian --fail-on error "$deb"
unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked"
check_no_build_paths "$unpacked"
"$unpacked/usr/bin/morvalen-synth" --list | grep -q morvalenMatrixMult || fail "unpacked --list"
synthesise_in "$scratch/run-deb" \
  "$unpacked/usr/bin/morvalen-synth" -q "$unpacked/usr/share/morvalen-ip/examples/matrix_mult.json"

# dpkg -i / dpkg -r on the machine itself: only in CI, where nothing else uses its dpkg.
if [[ "${CI:-}" == true && $(id -u) -eq 0 ]]; then
  if dpkg-query -W -f='${Status}' morvalen-ip 2>/dev/null | grep -q 'ok installed'; then
    fail "morvalen-ip is already installed on this machine"
  fi
  trap 'dpkg -P morvalen-ip >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
  dpkg -i "$deb" >/dev/null
  synthesise_in "$scratch/run-dpkg" \
    /usr/bin/morvalen-synth -q /usr/share/morvalen-ip/examples/matrix_mult.json
  mapfile -t owned < <(dpkg -L morvalen-ip | grep -v '^/\.$')
  dpkg -r morvalen-ip >/dev/null
  for path in "${owned[@]}"; do
    [[ -d "$path" || ! -e "$path" ]] || fail "dpkg -r left $path"
  done
  dpkg -P morvalen-ip >/dev/null
else
  echo "50-install: dpkg -i / dpkg -r round trip runs in CI only"
fi
echo "50-install: installed tree, find_package, pkg-config and the Debian package all work"
