#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Runs morvalen-synth on a Slurm cluster: a job array whose task K of N synthesises its share of
# the instances into a shared cache (--shard K/N), then a job that waits for every task to have
# succeeded and assembles the whole output from the cache. Every path goes to sbatch as an
# argument of its own and reaches the jobs unchanged: nothing the user typed is evaluated.
#
# The shares are split by the blocks' last flow times in the cache's history, all tasks by the
# same plan: DIR/.morvalen-shard-plan, removed before the array is submitted, written by the
# first task to start (morvalen-synth --shard-plan) and read by the others, removed by the
# assembling job. In the cache's folder, not the flow's: a file made there during a call keeps
# the call's result from being stored.
#
# sbatch runs this same script in the jobs, with a first argument of its own:
#   --slurm-shard N SYNTH CACHE PLAN -- FILE...       (task $SLURM_ARRAY_TASK_ID of N)
#   --slurm-assemble SYNTH CACHE OUT PLAN -- FILE...
set -euo pipefail
program=${0##*/}

usage() {
  cat <<EOF
Usage: $program [options] --cache DIR --shards N -o FILE FILE...

Synthesises the instances in FILE... with morvalen-synth on a Slurm cluster. Submits a job array
of N tasks, task K running
  morvalen-synth --shard K/N --shard-plan DIR/.morvalen-shard-plan --cache DIR -q FILE...
and a job that starts once every task has succeeded, assembling the output from the cache:
  morvalen-synth --cache DIR -o FILE FILE...
The shares are split so that each is expected to take as long as the others, by the blocks'
last flow times in the cache's history (by place the first time): the first task to start
writes the plan DIR/.morvalen-shard-plan from it, the others read the same, and the
assembling job removes it (a second submission sharing DIR before that uses the same plan).
DIR, the FILEs, the output and the current folder must be on a file system every node sees; the
jobs run in the current folder, so relative paths mean there what they mean here. When a task
fails, the assembling job is cancelled and the output is not written.

Options:
      --cache DIR      the result cache the tasks share (morvalen-synth makes it if missing)
      --shards N       the number of array tasks the instances are shared among
  -o, --output FILE    the file the assembling job writes
      --synth PROGRAM  the morvalen-synth the jobs run (default: the one on PATH)
      --sbatch OPTION  one more option for both sbatch commands, such as --partition=NAME
                       (repeatable)
  -n, --dry-run        print the two sbatch commands instead of running them; the second
                       names the first one's job as ARRAY_JOB_ID
  -h, --help           print this help and exit

On success it prints the job array's id and the assembling job's id, and exits 0; it exits 1
when sbatch refuses a job (the array is then cancelled) and 2 for a usage error.
EOF
}

fail_usage() {
  echo "$program: $1" >&2
  echo "Try '$program --help' for more information." >&2
  exit 2
}

# The jobs: nothing is left to decide, and morvalen-synth's exit status is the job's.
case ${1-} in
  --slurm-shard)
    if (($# < 7)) || [[ $6 != -- ]]; then fail_usage "$1 takes N SYNTH CACHE PLAN -- FILE..."; fi
    [[ -n ${SLURM_ARRAY_TASK_ID-} ]] || fail_usage "$1 runs as a task of a Slurm job array"
    shards=$2 synth=$3 cache=$4 plan=$5
    shift 6
    exec "$synth" --shard "$SLURM_ARRAY_TASK_ID/$shards" --shard-plan "$plan" --cache "$cache" \
      -q -- "$@"
    ;;
  --slurm-assemble)
    if (($# < 7)) || [[ $6 != -- ]]; then fail_usage "$1 takes SYNTH CACHE OUT PLAN -- FILE..."; fi
    synth=$2 cache=$3 output=$4 plan=$5
    shift 6
    status=0
    "$synth" --cache "$cache" -o "$output" -- "$@" || status=$?
    rm -f -- "$plan"
    exit "$status"
    ;;
esac

cache='' shards='' output='' synth=morvalen-synth dry_run=false
sbatch_options=() files=()
# The value of an option: "--name=value" or the next argument.
while (($# > 0)); do
  option=$1 value=''
  case $option in
    --cache | --shards | --output | -o | --synth | --sbatch)
      (($# >= 2)) || fail_usage "option $option needs a value"
      value=$2
      shift 2
      ;;
    --cache=* | --shards=* | --output=* | --synth=* | --sbatch=*)
      value=${option#*=} option=${option%%=*}
      shift
      ;;
    -o?*) value=${option#-o} option=-o && shift ;;
    -n | --dry-run) dry_run=true && shift && continue ;;
    -h | --help) usage && exit 0 ;;
    --) shift && files+=("$@") && break ;;
    -?*) fail_usage "unknown option $option" ;;
    *) files+=("$option") && shift && continue ;;
  esac
  case $option in
    --cache) cache=$value ;;
    --shards) shards=$value ;;
    -o | --output) output=$value ;;
    --synth) synth=$value ;;
    --sbatch) sbatch_options+=("$value") ;;
  esac
done

[[ -n $cache ]] || fail_usage "no --cache DIR"
[[ -n $shards ]] || fail_usage "no --shards N"
[[ $shards =~ ^[1-9][0-9]{0,5}$ ]] ||
  fail_usage "--shards takes a whole number from 1, not '$shards'"
[[ -n $output ]] || fail_usage "no -o FILE"
[[ $output != - ]] ||
  fail_usage "-o takes a file: the assembling job has no standard output to write to"
((${#files[@]} > 0)) || fail_usage "no FILE to synthesise"
for file in "${files[@]}"; do
  [[ $file != - ]] || fail_usage "a job cannot read standard input: name the FILE"
  [[ -f $file && -r $file ]] || fail_usage "cannot read '$file'"
done
output_folder=$(dirname -- "$output")
[[ -d $output_folder ]] || fail_usage "no folder '$output_folder' for the output"
[[ ! -e $cache || -d $cache ]] || fail_usage "'$cache' is not a folder"

# The jobs run the programs found now, by absolute path: a node's PATH may differ.
absolute() { realpath --no-symlinks --canonicalize-missing -- "$1"; }
if [[ $synth == */* ]]; then
  synth=$(absolute "$synth")
else
  found=$(type -P -- "$synth") || fail_usage "no $synth on PATH: name it with --synth PROGRAM"
  synth=$(absolute "$found")
fi
[[ -x $synth && -f $synth ]] || fail_usage "cannot run '$synth'"
self=$(absolute "$0")

plan=$cache/.morvalen-shard-plan
shard_command=(sbatch --parsable "--array=1-$shards" --job-name=morvalen-synth-shard
  "${sbatch_options[@]}" "$self" --slurm-shard "$shards" "$synth" "$cache" "$plan" -- "${files[@]}")
# afterok on an array job waits for all its tasks; a failed one cancels this job.
assemble_command() {
  assemble=(sbatch --parsable "--dependency=afterok:$1" --kill-on-invalid-dep=yes
    --job-name=morvalen-synth-assemble "${sbatch_options[@]}"
    "$self" --slurm-assemble "$synth" "$cache" "$output" "$plan" -- "${files[@]}")
}

# One command a line, quoted for the shell.
print_command() {
  printf '%q' "$1"
  shift
  printf ' %q' "$@"
  printf '\n'
}

if $dry_run; then
  assemble_command ARRAY_JOB_ID
  print_command "${shard_command[@]}"
  print_command "${assemble[@]}"
  exit 0
fi

if ! type -P sbatch >/dev/null; then
  echo "$program: no sbatch on PATH: submit from a host of the Slurm cluster" >&2
  exit 1
fi
# A plan of an earlier submission: this one's tasks split by the history as it is now.
rm -f -- "$plan"
# --parsable prints "ID" or "ID;CLUSTER".
array_job=$("${shard_command[@]}") || { echo "$program: sbatch refused the job array" >&2; exit 1; }
array_job=${array_job%%;*}
assemble_command "$array_job"
if ! assemble_job=$("${assemble[@]}"); then
  echo "$program: sbatch refused the assembling job; cancelling job array $array_job" >&2
  scancel -- "$array_job" || true
  exit 1
fi
echo "Submitted job array ${array_job} (${shards} shards)"
echo "Submitted assembling job ${assemble_job%%;*} (once job array ${array_job} has succeeded)"
