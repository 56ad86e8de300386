# SPDX-License-Identifier: Apache-2.0
# The plug-in, the stand-in flow and the tools, built and tested with ctest (the benchmark has
# its own stage).
set -euo pipefail
source "$(dirname "$0")/../common.sh"
configure_and_build "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVALEN_BUILD_BENCH=OFF
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure
