# SPDX-License-Identifier: Apache-2.0
# The four libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer): the
# plug-in's two, the host's verdicts against the plug-in's, and the host's input layer, each for
# MORVALEN_FUZZ_SECONDS (60) from the seed corpus, side by side. A finding fails the stage; the
# input that caused it is left in build-fuzz/findings/. docs/robustness.md says how to run them
# longer.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
build=$root/build-fuzz
seconds=${MORVALEN_FUZZ_SECONDS:-60}

# clang warns that C++20 finds RapidJSON's member-iterator comparisons ambiguous; they are not.
clang_warnings="-Wno-ambiguous-reversed-operator"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$clangxx" -DMORVALEN_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" \
  "-DCMAKE_CXX_FLAGS=$sanitizer_flags -fsanitize=fuzzer-no-link $clang_warnings" \
  -DCMAKE_EXE_LINKER_FLAGS=-shared-libasan -DCMAKE_SHARED_LINKER_FLAGS=-shared-libasan \
  -DMORVALEN_BUILD_FUZZ=ON -DMORVALEN_BUILD_BENCH=OFF -DMORVALEN_BUILD_TOOLS=OFF >/dev/null
targets=(fuzz_json_bytes fuzz_descriptions fuzz_agreement fuzz_tool_input)
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

mkdir -p "$build/findings"
pids=()
for target in "${targets[@]}"; do
  # New inputs go to a scratch corpus; the seed corpus in the repository is only read. libFuzzer
  # times one input by the clock: a minute is a hang, however busy the machine.
  mkdir -p "$build/corpus/$target"
  "$build/bin/$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
    "$build/corpus/$target" "$root/tests/fuzz/corpus" >"$build/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "$target: $(grep -m1 'stat::number_of_executed_units' "$build/$target.log")"
  else
    status=1
    echo "$target found a fault:" >&2
    tail -n 60 "$build/$target.log" >&2
  fi
done
exit $status
