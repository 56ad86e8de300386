#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every source file, script and CMake file names its licence (./scripts/check-spdx.sh --fix
# adds the line where it is missing).
set -euo pipefail
source "$(dirname "$0")/../common.sh"
"$root/scripts/check-spdx.sh"
echo "05-licence: every source file names its licence"
