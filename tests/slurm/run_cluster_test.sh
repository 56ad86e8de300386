#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# morvalen-synth-slurm.sh on a one-node Slurm cluster this test starts and stops itself:
#   1. the README's commands for a cluster, as written, with $MORVALEN_SLURM_SYNTH as the
#      morvalen-synth on PATH: the output the jobs assemble is the one a plain run writes, and
#      the assembling runs call no flow;
#   2. the commands --dry-run prints, run by the shell: the assembling job waits (Dependency)
#      while the shards run and starts after the last one ends;
#   3. a failing shard: the assembling job is cancelled and writes nothing.
# Steps 2 and 3 run the stand-in FAKE_SYNTH, which can hold and fail a shard. Everything happens
# in a folder whose name has spaces, quotes and a dollar sign. Exits 77 (skipped) where the
# daemons cannot run.
#   run_cluster_test.sh SUBMIT_SCRIPT DOCS FAKE_SYNTH EXAMPLES
set -euo pipefail
submit=$1 docs=$2 fake=$3 examples=$4
synth=${MORVALEN_SLURM_SYNTH:?the morvalen-synth the cluster runs}

skip() {
  echo "skipped: $1"
  exit 77
}
((EUID == 0)) || skip "slurmd runs jobs as their users only when run as root"
for program in mungekey munged slurmctld slurmd sbatch squeue sinfo scontrol scancel setpriv; do
  type -P "$program" >/dev/null ||
    skip "no $program here: it comes with Debian's slurm-wlm and munge packages"
done
# The cluster is found through SLURM_CONF alone, also from inside a Slurm job.
for variable in "${!SLURM_@}"; do unset "$variable"; done

# shellcheck source-path=SCRIPTDIR source=cluster.sh
source "$(dirname "$0")/cluster.sh"
scratch=$(mktemp -d)
# munged serves its socket only from folders every user may enter.
chmod 0755 "$scratch"
shared="$scratch/shared folder 'q' \$HOME"
failed() {
  echo "FAILED: $*" >&2
  exit 1
}
finish() {
  local status=$?
  cd /
  cluster_stop
  end_processes_below "$scratch"
  if ((status != 0)); then
    cluster_logs
    find "$shared" -name 'slurm-*.out' -print -exec cat {} \; 2>/dev/null || true
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

started=${EPOCHREALTIME/./}
cluster_start "$scratch/cluster" || failed "the cluster did not come up"
echo "the cluster was up after $cluster_polls polls of sinfo," \
  "$(((${EPOCHREALTIME/./} - started) / 1000)) ms from the first daemon's start"

# jobs_state JOB...: "ID STATE START END REASON" for each job and array task.
jobs_state() {
  local IFS=,
  squeue --noheader --array --states=all --jobs="$*" --format='%i %T %S %e %r'
}
# Ended, or never to run: a job whose dependency failed stays pending unless cancelled.
all_ended() {
  ! jobs_state "$@" | grep -vE ' PENDING .* DependencyNeverSatisfied$' |
    grep -qE ' (PENDING|RUNNING|CONFIGURING|COMPLETING|SUSPENDED) '
}
wait_for_end() {
  poll 6000 0.1 all_ended "$@" || failed "jobs $* did not end: $(jobs_state "$@")"
}
# all_completed COUNT JOB...: the jobs and their tasks, COUNT of them, all completed.
all_completed() {
  local count=$1 states
  shift
  states=$(jobs_state "$@")
  [[ $(grep -c ' COMPLETED ' <<<"$states") == "$count" && $(wc -l <<<"$states") == "$count" ]] ||
    failed "not all of the $count jobs and tasks completed: $states"
}
state_of() { jobs_state "$1" | awk -v id="$1" '$1 == id { print $2 }'; }
job_ids() { # the ids in the script's two lines
  sed -n -e 's/^Submitted job array \([0-9]*\) .*/\1/p' \
    -e 's/^Submitted assembling job \([0-9]*\) .*/\1/p'
}
# A folder of descriptions on the shared file system, one with a space in its name.
descriptions() {
  mkdir -p "$1/descriptions"
  cp "$examples"/{dds_mixer,fft_dit_1ch,graph,fir_interpolate_hb,matrix_mult}.json \
    "$1/descriptions/"
  mv "$1/descriptions/graph.json" "$1/descriptions/receive graph.json"
}
# The stand-in logs each flow call as "SHARD POSITION" (or "assembling POSITION"): every
# position once, and by a shard.
check_flow_calls_by_shards() {
  local calls=$1/flow-calls count=$2
  [[ $(awk '{ print $2 }' "$calls" | sort -n | tr '\n' ' ') == "$(seq -s ' ' "$count") " ]] ||
    failed "not every position synthesised exactly once: $(cat "$calls")"
  ! grep -q '^assembling' "$calls" || failed "the assembling run called the flow: $(cat "$calls")"
}

# 1. The documented commands, run as written from a folder holding descriptions/, with the
# script installed beside the morvalen-synth on PATH: the blocks of the section, wherever the
# file puts it.
heading='## Synthesising on a Slurm cluster'
mapfile -d '' blocks < <(awk -v heading="$heading" '/^## / { section = ($0 == heading) }
  /^```/ && inside { printf "%s%c", block, 0; inside = 0; next }
  section && /^```(sh|text)$/ { inside = 1; block = ""; next }
  inside { block = block $0 "\n" }' "$docs")
((${#blocks[@]} == 3)) ||
  failed "$docs, \"$heading\": expected a submitting block, its output and an assembling block"
submit_commands=${blocks[0]} submitted_text=${blocks[1]} assemble_command=${blocks[2]}
prefix=$shared/prefix
mkdir -p "$prefix/bin" "$prefix/share/morvalen-ip/slurm"
install -m 0755 "$submit" "$prefix/share/morvalen-ip/slurm/morvalen-synth-slurm.sh"
ln -s "$synth" "$prefix/bin/morvalen-synth"
documented=$shared/documented reference=$shared/reference
descriptions "$documented"
descriptions "$reference"
(cd "$reference" && "$synth" -q -o synthesised.json descriptions/*.json)
run_documented() {
  (cd "$documented" && PATH=$prefix/bin:$PATH bash -euo pipefail -c "$1")
}
output=$(run_documented "$submit_commands" 2>&1) || failed "the documented commands failed: $output"
mapfile -t jobs < <(job_ids <<<"$output")
((${#jobs[@]} == 2)) || failed "no job ids in: $output"
[[ $(grep -c '^sbatch .*--array=1-4 ' <<<"$output") == 1 &&
  $(grep -c '^sbatch .*--dependency=afterok:ARRAY_JOB_ID ' <<<"$output") == 1 ]] ||
  failed "--dry-run did not print the two sbatch commands: $output"
expected=$(sed -e "s/job array 41\b/job array ${jobs[0]}/g" \
  -e "s/assembling job 42\b/assembling job ${jobs[1]}/" <<<"$submitted_text")
[[ $(grep '^Submitted' <<<"$output") == "$expected" ]] ||
  failed "the script's lines differ from $docs's: $output"
wait_for_end "${jobs[@]}"
all_completed 5 "${jobs[@]}"
for log in "${jobs[0]}"_{1..4} "${jobs[1]}"; do
  [[ -f $documented/slurm-$log.out ]] || failed "no slurm-$log.out"
done
cmp "$documented/synthesised.json" "$reference/synthesised.json" ||
  failed "the assembled output differs from a plain run's"
# The stand-in logs its flow calls; morvalen-synth's summary says all 7 instances were hits.
all_hits='nothing to synthesise: the 7 instances came from the cache'
if [[ $synth == "$fake" ]]; then
  check_flow_calls_by_shards "$documented/cache" 5
else
  grep -qF -- "$all_hits" "$documented/slurm-${jobs[1]}.out" ||
    failed "the assembling job called the flow: $(cat "$documented/slurm-${jobs[1]}.out")"
fi
rm "$documented/synthesised.json"
output=$(run_documented "$assemble_command" 2>&1) ||
  failed "the documented assembling command failed: $output"
cmp "$documented/synthesised.json" "$reference/synthesised.json" ||
  failed "assembling from the cache again gave another output"
if [[ $synth == "$fake" ]]; then
  check_flow_calls_by_shards "$documented/cache" 5
else
  grep -qF -- "$all_hits" <<<"$output" || failed "assembling again called the flow: $output"
fi
echo "1. the documented commands ran: 4 shards, then the assembly, as a plain run writes it"

# 2. The commands --dry-run prints, with the shards held until the test has seen the
# assembling job wait for them.
order=$shared/order gate=$scratch/gate
descriptions "$order"
(cd "$order" && "$fake" -o reference.json descriptions/*.json)
mapfile -t commands < <(cd "$order" &&
  "$submit" --dry-run --synth "$fake" --cache cache --shards 3 -o assembled.json \
    descriptions/*.json)
((${#commands[@]} == 2)) || failed "--dry-run printed ${#commands[@]} lines"
export MORVALEN_FAKE_GATE=$gate
array=$(cd "$order" && bash -c "${commands[0]}")
assembling=$(cd "$order" && bash -c "${commands[1]//ARRAY_JOB_ID/$array}")
unset MORVALEN_FAKE_GATE
shard_running() { jobs_state "$array" | grep -q ' RUNNING '; }
poll 6000 0.1 shard_running || failed "no shard started: $(jobs_state "$array")"
[[ $(jobs_state "$assembling") == *" PENDING "*" Dependency" ]] ||
  failed "the assembling job does not wait for the shards: $(jobs_state "$assembling")"
touch "$gate"
wait_for_end "$array" "$assembling"
all_completed 4 "$array" "$assembling"
last_end=$(jobs_state "$array" | awk '{ print $4 }' | sort | tail -n 1)
start=$(jobs_state "$assembling" | awk '{ print $3 }')
moment='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}$'
[[ $start =~ $moment && $last_end =~ $moment ]] || failed "no times: $start, $last_end"
[[ ! $start < $last_end ]] ||
  failed "the assembling job started at $start, before a shard ended at $last_end"
cmp "$order/assembled.json" "$order/reference.json" || failed "the shards' assembly differs"
check_flow_calls_by_shards "$order/cache" 5
echo "2. the printed commands ran: the assembly waited for 3 shards, started at $start after" \
  "the last ended at $last_end"

# 3. A failing shard: the assembling job never runs.
failing=$shared/failing
descriptions "$failing"
output=$(cd "$failing" && MORVALEN_FAKE_FAILING_SHARD=2 "$submit" --synth "$fake" --cache cache \
  --shards 3 -o assembled.json descriptions/*.json)
mapfile -t jobs < <(job_ids <<<"$output")
wait_for_end "${jobs[@]}"
for task in 1 2 3; do
  expected=COMPLETED
  ((task != 2)) || expected=FAILED
  [[ $(state_of "${jobs[0]}_$task") == "$expected" ]] ||
    failed "shard $task is not $expected: $(jobs_state "${jobs[0]}")"
done
[[ $(state_of "${jobs[1]}") == CANCELLED ]] ||
  failed "the assembling job ran after a failed shard: $(jobs_state "${jobs[1]}")"
[[ ! -e $failing/assembled.json && ! -e $failing/slurm-${jobs[1]}.out ]] ||
  failed "the assembling job wrote something after a failed shard"
echo "3. a failed shard cancelled the assembly: nothing written"
