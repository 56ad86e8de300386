# SPDX-License-Identifier: Apache-2.0
# The Debian packages. The README's packaging commands, run as written and once more in a
# differently named folder, must give the same .deb files; lintian --pedantic must find nothing
# worth a warning, nor missing hardening; the unpacked packages put nothing in the public
# library folder, run, and call a fake real flow put in the stand-in's place. In CI, where
# nothing else uses the machine's dpkg, the packages are installed with dpkg, a real flow's
# package takes the stand-in's place through the alternative, and everything is removed again.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
unset LD_LIBRARY_PATH

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
stage_name=51-packages
source "$root/scripts/install_checks.sh"

commands=$(readme_commands "## Debian packages")
[[ "$commands" == *"cpack -G DEB"* ]] || fail "no packaging commands in the README"
for folder in build-deb build-deb-twin; do
  rm -rf "${root:?}/$folder"
  (cd "$root" && bash -euo pipefail -c "${commands//build-deb/$folder}") \
    >"$scratch/$folder.log" 2>&1 || { cat "$scratch/$folder.log"; fail "packaging in $folder failed"; }
done
build=$root/build-deb
debs=("$build"/*.deb)
((${#debs[@]} == 5)) || fail "expected five packages, got: ${debs[*]}"
(cd "$build" && sha256sum -- *.deb) >"$scratch/sums"
(cd "$root/build-deb-twin" && sha256sum --quiet -c "$scratch/sums") ||
  fail "two builds in differently named folders gave different packages"

lintian --pedantic --fail-on warning "${debs[@]}" 2>/dev/null
# lintian tells missing hardening only as information.
lintian -I --tags hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-relro \
  --fail-on info "${debs[@]}" 2>/dev/null

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
multiarch=${libdir#lib/}
alternative=libmorvalen.so-$multiarch
[[ $(dpkg-deb -f "$build/morvalen-flow-stand-in_${version}_"*.deb Provides) == morvalen-flow ]] ||
  fail "the stand-in does not provide morvalen-flow"
[[ $(dpkg-deb -f "$build/morvalen-ip_${version}_"*.deb Depends) == *"| morvalen-flow"* ]] ||
  fail "the plug-in does not depend on morvalen-flow"
[[ $(dpkg-deb -f "$build/python3-morvalen_${version}_"*.deb Depends) == *"morvalen-ip (= $version)"* ]] ||
  fail "python3-morvalen does not depend on the plug-in"

# Nothing directly in the public library folder.
unpacked=$scratch/unpacked
for deb in "${debs[@]}"; do
  if dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -E "^\./usr/$libdir/[^/]+$"; then
    fail "$(basename "$deb") puts the files above in the public library folder"
  fi
  dpkg-deb -x "$deb" "$unpacked"
done
check_no_build_paths "$unpacked"

# The unpacked tree runs with the link the stand-in's alternative makes, then with the link
# pointing at a fake real flow.
plugin_dir=$unpacked/usr/$libdir/morvalen
ln -s ../stand-in/libmorvalen.so "$plugin_dir/flow/libmorvalen.so"
"$unpacked/usr/bin/morvalen-synth" --list | grep -q morvalenMatrixMult || fail "unpacked --list"
examples=$unpacked/usr/share/morvalen-ip/examples
synthesise_in "$scratch/run-deb" "$unpacked/usr/bin/morvalen-synth" -q "$examples/matrix_mult.json"
build_fake_flow "$scratch/real-flow"
ln -sfn "$scratch/real-flow/libmorvalen.so" "$plugin_dir/flow/libmorvalen.so"
synthesise_with_real_flow "$scratch/run-deb-real" "$unpacked/usr/bin/morvalen-synth" "$examples"
ln -sfn ../stand-in/libmorvalen.so "$plugin_dir/flow/libmorvalen.so"
python_synthesises "$scratch/run-deb-python" "$unpacked/usr/lib/python3/dist-packages" "$examples"

if [[ "${CI:-}" != true || $(id -u) -ne 0 ]]; then
  echo "51-packages: the dpkg round trip runs in CI only"
  echo "51-packages: five reproducible packages, lintian-clean, that run and make way for a real flow"
  exit 0
fi

# A real flow's package, as the README tells it to be made: its library in a folder of its own,
# Provides morvalen-flow, the alternative with a higher priority.
real_flow=/usr/$libdir/morvalen-fake-real-flow/libmorvalen.so
fake=$scratch/fake-deb
mkdir -p "$fake/DEBIAN" "$fake$(dirname "$real_flow")" "$fake/usr/$libdir/morvalen/flow"
cp "$scratch/real-flow/libmorvalen.so" "$fake$real_flow"
cat >"$fake/DEBIAN/control" <<CONTROL
Package: morvalen-fake-real-flow
Version: 1.0
Architecture: $(dpkg --print-architecture)
Maintainer: morvalen-ip tests <tests@example.invalid>
Provides: morvalen-flow
Description: fake real synthesis flow for the packaging test
 It records the names of the designs it is given.
CONTROL
printf '#!/bin/sh\nset -e\n[ "$1" = configure ] || exit 0\nupdate-alternatives --install %s %s %s 50\n' \
  "/usr/$libdir/morvalen/flow/libmorvalen.so" "$alternative" "$real_flow" >"$fake/DEBIAN/postinst"
printf '#!/bin/sh\nset -e\n[ "$1" = remove ] || exit 0\nupdate-alternatives --remove %s %s\n' \
  "$alternative" "$real_flow" >"$fake/DEBIAN/prerm"
chmod 0755 "$fake/DEBIAN/postinst" "$fake/DEBIAN/prerm"
dpkg-deb --build --root-owner-group "$fake" "$scratch/fake-real-flow.deb" >/dev/null

packages=(python3-morvalen morvalen-synth morvalen-ip-dev morvalen-ip morvalen-flow-stand-in
  morvalen-fake-real-flow)
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
    fail "$package is already installed on this machine"
  fi
done
trap 'dpkg -P "${packages[@]}" >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT

stand_in=/usr/$libdir/morvalen/stand-in/libmorvalen.so
examples=/usr/share/morvalen-ip/examples
(cd "$root" && dpkg -i build-deb/*.deb) >/dev/null
[[ $(readlink -f "/usr/$libdir/morvalen/flow/libmorvalen.so") == "$stand_in" ]] ||
  fail "the stand-in is not the flow after installing"
if ldconfig -p | grep -F libmorvalen; then fail "our libraries are in the linker cache"; fi
synthesise_in "$scratch/run-dpkg" /usr/bin/morvalen-synth -q "$examples/matrix_mult.json"
python_synthesises "$scratch/run-dpkg-python" /usr/lib/python3/dist-packages "$examples"
mapfile -t owned < <(dpkg -L python3-morvalen morvalen-synth morvalen-ip-dev morvalen-ip morvalen-flow-stand-in |
  grep -v '^/\.$')

dpkg -i "$scratch/fake-real-flow.deb" >/dev/null
synthesise_with_real_flow "$scratch/run-real" /usr/bin/morvalen-synth "$examples"
# Reinstalling the stand-in keeps the real flow; removing the stand-in is allowed.
dpkg -i "$build"/morvalen-flow-stand-in_*.deb >/dev/null
synthesise_with_real_flow "$scratch/run-real" /usr/bin/morvalen-synth "$examples"
dpkg -r morvalen-flow-stand-in >/dev/null
synthesise_with_real_flow "$scratch/run-real" /usr/bin/morvalen-synth "$examples"
# Without the real flow the stand-in is back.
dpkg -i "$build"/morvalen-flow-stand-in_*.deb >/dev/null
dpkg -r morvalen-fake-real-flow >/dev/null
synthesise_in "$scratch/run-back" /usr/bin/morvalen-synth -q "$examples/matrix_mult.json"

dpkg -r python3-morvalen morvalen-synth morvalen-ip-dev morvalen-ip morvalen-flow-stand-in >/dev/null
for path in "${owned[@]}"; do
  [[ -d "$path" || ! -e "$path" ]] || fail "dpkg -r left $path"
done
[[ ! -e /usr/$libdir/morvalen && ! -L /usr/$libdir/morvalen/flow/libmorvalen.so ]] ||
  fail "dpkg -r left /usr/$libdir/morvalen"
if update-alternatives --query "$alternative" >/dev/null 2>&1; then
  fail "the alternative $alternative is still registered"
fi
echo "51-packages: five reproducible packages, lintian-clean, installed and removed with dpkg;" \
  "a real flow's package takes the stand-in's place"
