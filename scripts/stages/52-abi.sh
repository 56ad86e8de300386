# SPDX-License-Identifier: Apache-2.0
# The exported interface of the plug-in and the stand-in flow against abi/ (scripts/abi.sh):
# abidiff must find no difference. The refresh command is run too, into a folder of its own.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$root"
MORVALEN_ABI_DIR=$scratch ./scripts/abi.sh --refresh >/dev/null
[[ -s $scratch/libmorvalen_ip.abi && -s $scratch/libmorvalen.abi ]] || {
  echo "52-abi: ./scripts/abi.sh --refresh wrote no description" >&2
  exit 1
}
./scripts/abi.sh
echo "52-abi: the plug-in's and the stand-in flow's interfaces match abi/"
