#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every tracked source file, script and CMake file names its licence with
# "SPDX-License-Identifier: Apache-2.0" in its first five lines. Lists the files that do not and
# fails; with --fix, inserts the line at their top instead (after a #! line, in the file's
# comment syntax).
set -euo pipefail
cd "$(dirname "$0")/.."
identifier='SPDX-License-Identifier: Apache-2.0'
case $# in
  0) fix=false ;;
  1) [[ $1 == --fix ]] || { echo "usage: $0 [--fix]" >&2; exit 2; }; fix=true ;;
  *) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac

missing=()
while IFS= read -r -d '' file; do
  [[ -f $file ]] || continue
  case $file in
    *.cpp | *.cc | *.h | *.hpp | *.def | *.js | *.css | *.map | *.html | *.py | *.sh | *.bash | \
      *.cmake | *.cmake.in | CMakeLists.txt | */CMakeLists.txt | tools/bash-completion/*) ;;
    *) [[ $(head -c 2 "$file") == '#!' ]] || continue ;;
  esac
  head -n 5 "$file" | grep -qF "$identifier" || missing+=("$file")
done < <(git ls-files -z)

((${#missing[@]} == 0)) && exit 0
if ! $fix; then
  echo "no \"$identifier\" near the top of:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi
for file in "${missing[@]}"; do
  case $file in
    *.cpp | *.cc | *.h | *.hpp | *.def | *.js) sed -i "1i // $identifier" "$file" ;;
    *.css | *.map) sed -i "1i /* $identifier */" "$file" ;;
    # After the doctype, which must come first.
    *.html) sed -i "1a <!-- $identifier -->" "$file" ;;
    *) sed -i -e "1{/^#!/a # $identifier" -e "/^#!/!i # $identifier" -e '}' "$file" ;;
  esac
  echo "added the licence identifier to $file"
done
