# SPDX-License-Identifier: Apache-2.0
# The benchmark, built in a Release tree and run once in a short smoke mode so that it keeps
# building and running. It does not judge the times; it fails only when a case fails (an entry
# point that does not answer 0, a library that does not load or does not unload).
set -euo pipefail
source "$(dirname "$0")/../common.sh"
"$root/bench/run.sh" --benchmark_min_time=0.01
# The command-line host on large inputs, at small sizes: that it builds and runs.
MORVALEN_SCALE_COUNT=1000 MORVALEN_SCALE_COEFFS_BYTES=100000 "$root/bench/scale.sh"
