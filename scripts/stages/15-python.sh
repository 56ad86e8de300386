# SPDX-License-Identifier: Apache-2.0
# The Python package, as built into build/ by the unit stage: its tests with Debian's pytest
# (against the command line, the page's script under node and scipy), the notebook in examples/
# executed, and the README's lines of package use run as written, from the project root.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
source "$root/scripts/install_checks.sh"
stage_name=15-python
build=$root/build
misbehaving=$(sed -n 's/^MORVALEN_MISBEHAVING_PLUGIN:INTERNAL=//p' "$build/CMakeCache.txt")
export PYTHONPATH=$build/lib/python3/dist-packages
export MORVALEN_SYNTH=$build/bin/morvalen-synth MORVALEN_MISBEHAVING_PLUGIN=$misbehaving
export PYDEVD_DISABLE_FILE_VALIDATION=1
# pytest keeps its folders below the build tree, where the next run empties them.
(cd "$root" && /usr/bin/python3 -m pytest -q -p no:cacheprovider --basetemp "$build/python-tests" tests/python)

commands=$(readme_commands "## Designing filters in Python")
[[ "$commands" == *"import morvalen"* ]] || fail "no package use in the README"
rm -rf "$root/scratch/report.html"
(cd "$root" && env -u PYTHONPATH bash -euo pipefail -c "$commands") >"$build/readme-python.txt" ||
  { cat "$build/readme-python.txt"; fail "the README's package use failed"; }
grep -q "\['synthesised', 'synthesised'\] scratch/report.html" "$build/readme-python.txt" ||
  { cat "$build/readme-python.txt"; fail "the README's package use did not synthesise"; }
echo "15-python: the package's tests, the notebook and the README's lines pass"
