#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# What morvalen-synth-slurm.sh refuses before it submits anything (exit 2 and the reason), the
# --dry-run of a run whose paths need quoting, read back by the shell, and what it does when
# sbatch refuses a job. No cluster needed.
#   usage_test.sh SUBMIT_SCRIPT
set -euo pipefail
submit=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
echo '{}' >a.json
mkdir folder
printf '#!/bin/sh\n' >synth && chmod +x synth
failures=0

# ARGUMENTS|WORDS OF THE MESSAGE
cases=(
  "--shards 2 -o out a.json|no --cache DIR"
  "--cache c -o out a.json|no --shards N"
  "--cache c --shards 0 -o out a.json|--shards takes a whole number from 1, not '0'"
  "--cache c --shards 2x -o out a.json|not '2x'"
  "--cache c --shards 2 a.json|no -o FILE"
  "--cache c --shards 2 -o - a.json|-o takes a file"
  "--cache c --shards 2 -o out|no FILE to synthesise"
  "--cache c --shards 2 -o out -|a job cannot read standard input"
  "--cache c --shards 2 -o out missing.json|cannot read 'missing.json'"
  "--cache c --shards 2 -o out folder|cannot read 'folder'"
  "--cache c --shards 2 -o nowhere/out a.json|no folder 'nowhere' for the output"
  "--cache a.json --shards 2 -o out a.json|'a.json' is not a folder"
  "--cache c --shards 2 -o out --frobnicate a.json|unknown option --frobnicate"
  "--cache c --shards 2 -o out --synth no-such-synth a.json|no no-such-synth on PATH"
  "--cache c --shards 2 -o out --synth ./a.json a.json|cannot run '$scratch/a.json'"
  "--cache|option --cache needs a value"
)
for case in "${cases[@]}"; do
  read -ra arguments <<<"${case%%|*}"
  status=0
  message=$("$submit" --synth ./synth "${arguments[@]}" 2>&1 >/dev/null) || status=$?
  if ((status != 2)) || [[ $message != *"${case#*|}"* ]]; then
    echo "FAILED: ${case%%|*}: exit $status, $message"
    failures=$((failures + 1))
  fi
done

# The dry run's commands, split into words by the shell, are the words the jobs get.
name="it's \$a \"b\" c*"
mkdir "$name"
echo '{}' >"$name/$name.json"
mapfile -t commands < <("$submit" --dry-run --synth ./synth --cache "$name" --shards 3 \
  -o "$name/out" --sbatch="--comment=$name" -- "$name/$name.json" a.json)
words() { printf '<%s>' "$@"; }
self=$(cd "$(dirname "$submit")" && pwd)/$(basename "$submit")
expected=(
  "$(words sbatch --parsable --array=1-3 --job-name=morvalen-synth-shard "--comment=$name" \
    "$self" --slurm-shard 3 "$scratch/synth" "$name" "$name/.morvalen-shard-plan" -- \
    "$name/$name.json" a.json)"
  "$(words sbatch --parsable --dependency=afterok:ARRAY_JOB_ID --kill-on-invalid-dep=yes \
    --job-name=morvalen-synth-assemble "--comment=$name" "$self" --slurm-assemble \
    "$scratch/synth" "$name" "$name/out" "$name/.morvalen-shard-plan" -- "$name/$name.json" a.json)"
)
((${#commands[@]} == 2)) || { echo "FAILED: --dry-run printed ${#commands[@]} lines"; exit 1; }
for i in 0 1; do
  got=$(eval "words ${commands[i]}")
  if [[ $got != "${expected[i]}" ]]; then
    echo "FAILED: --dry-run line $((i + 1)):"
    echo "  got      $got"
    echo "  expected ${expected[i]}"
    failures=$((failures + 1))
  fi
done
[[ ! -e c ]] || { echo "FAILED: a refused or dry run made the cache"; failures=$((failures + 1)); }

# sbatch refusing a job (exit 1): refusing the assembling job cancels the array it had accepted;
# refusing the array submits nothing more. A stand-in sbatch and scancel log their arguments.
mkdir bin
cat >bin/sbatch <<'SBATCH'
#!/bin/bash
echo "sbatch $*" >>"${0%/*}/calls"
if [[ " $* " == *" --dependency="* || -e ${0%/*}/refuse-all ]]; then
  echo "sbatch: error: refused" >&2
  exit 1
fi
echo "4242;cluster"
SBATCH
printf '#!/bin/bash\necho "scancel $*" >>"${0%%/*}/calls"\n' >bin/scancel
chmod +x bin/sbatch bin/scancel
# WHAT SBATCH REFUSES|WORDS OF THE MESSAGE|THE LAST CALL'S START
refusals=(
  "the assembling job|sbatch refused the assembling job; cancelling job array 4242|scancel -- 4242"
  "refuse-all|sbatch refused the job array|sbatch --parsable --array=1-2"
)
for refusal in "${refusals[@]}"; do
  IFS='|' read -r what message last <<<"$refusal"
  rm -f bin/calls bin/refuse-all
  [[ $what != refuse-all ]] || touch bin/refuse-all
  status=0
  got=$(PATH="$scratch/bin:$PATH" "$submit" --synth ./synth --cache c --shards 2 -o out a.json \
    2>&1) || status=$?
  if ((status != 1)) || [[ $got != *"$message"* || $(tail -n 1 bin/calls) != "$last"* ]]; then
    echo "FAILED: sbatch refusing $what: exit $status, $got; calls:"
    cat bin/calls
    failures=$((failures + 1))
  fi
done
echo "$((${#cases[@]} + 2 + ${#refusals[@]} - failures)) passed, $failures failed"
((failures == 0))
