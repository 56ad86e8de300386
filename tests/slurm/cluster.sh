# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# A one-node Slurm cluster of the test's own, sourced by the test: munged, slurmctld and slurmd
# in the foreground as children of the test, every file of theirs (key, sockets, pid files,
# state, spool, logs) in one folder, on free ports, talking over the loopback only. Nothing of
# the machine's own configuration is read: the clients find the cluster through SLURM_CONF.
#   cluster_start DIR         starts it and waits until its node is idle
#   cluster_stop              cancels every job and stops the daemons
#   end_processes_below DIR   ends what they left working below DIR
#   cluster_logs              prints the daemons' logs
# Each daemon gets SIGTERM should the test die without stopping it (setpriv --pdeathsig).

cluster_dir='' cluster_pids=() cluster_polls=0

# poll COUNT INTERVAL COMMAND...: runs COMMAND until it succeeds, at most COUNT times; gives up
# early when it returns 2. cluster_polls tells how many runs it took.
poll() {
  local count=$1 interval=$2 status
  shift 2
  for ((cluster_polls = 1; cluster_polls <= count; cluster_polls++)); do
    status=0
    "$@" || status=$?
    ((status != 0)) || return 0
    ((status != 2)) || return 2
    sleep "$interval"
  done
  return 1
}

# The first of two free ports in a row, from a random start.
free_ports() {
  local port
  for ((port = 20000 + RANDOM % 30000; port < 60000; port += 2)); do
    if ! (: <"/dev/tcp/127.0.0.1/$port") 2>/dev/null &&
      ! (: <"/dev/tcp/127.0.0.1/$((port + 1))") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

daemons_alive() {
  local pid
  for pid in "${cluster_pids[@]}"; do
    kill -0 "$pid" 2>/dev/null || return 2
  done
}

munged_ready() { daemons_alive && [[ -S $cluster_dir/run/munge.socket ]]; }

node_idle() {
  daemons_alive || return 2
  [[ $(sinfo --noheader --Node --format=%t 2>/dev/null) == idle ]]
}

# start_daemon NAME COMMAND...: in the cluster's folder, its output in log/NAME.out.
start_daemon() {
  local name=$1
  shift
  (cd "$cluster_dir" && exec setpriv --pdeathsig TERM -- "$@") \
    </dev/null >"$cluster_dir/log/$name.out" 2>&1 &
  cluster_pids+=($!)
}

cluster_start() {
  cluster_dir=$1
  local key=$1/key run=$1/run port
  mkdir -p "$key" "$run" "$1/state" "$1/spool" "$1/log"
  # munged wants its key private and its socket's folder open to all.
  chmod 0700 "$key"
  chmod 0755 "$1" "$run"
  mungekey --create --keyfile="$key/munge.key"
  start_daemon munged munged --foreground --key-file="$key/munge.key" \
    --socket="$run/munge.socket" --pid-file="$run/munged.pid" --log-file="$1/log/munged.log" \
    --seed-file="$key/munged.seed"
  poll 600 0.1 munged_ready || return 1

  port=$(free_ports) || { echo "no free ports for the cluster" >&2; return 1; }
  cat >"$1/slurm.conf" <<CONF
ClusterName=morvalen-test
SlurmctldHost=localhost
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$run/munge.socket
CredType=cred/munge
StateSaveLocation=$1/state
SlurmdSpoolDir=$1/spool
SlurmctldPidFile=$run/slurmctld.pid
SlurmdPidFile=$run/slurmd.pid
SlurmctldLogFile=$1/log/slurmctld.log
SlurmdLogFile=$1/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
MinJobAge=3600
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=morvalen-node NodeAddr=127.0.0.1 NodeHostname=localhost CPUs=$(nproc) State=UNKNOWN
PartitionName=morvalen Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$1/slurm.conf
  start_daemon slurmctld slurmctld -D -f "$SLURM_CONF"
  start_daemon slurmd slurmd -D -N morvalen-node -f "$SLURM_CONF"
  poll 1200 0.1 node_idle
}

no_jobs_left() { [[ -z $(squeue --noheader --format=%i 2>/dev/null) ]]; }

# What a daemon leaves behind (a job step's slurmstepd, a job's processes) works in a folder
# below the one given.
end_processes_below() {
  local folder=$1 entry pid cwd
  for entry in /proc/[0-9]*/cwd; do
    pid=${entry#/proc/} pid=${pid%/cwd}
    ((pid != $$ && pid != BASHPID)) || continue
    cwd=$(readlink "$entry" 2>/dev/null) || continue
    [[ $cwd == "$folder" || $cwd == "$folder"/* ]] || continue
    echo "ending process $pid ($(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)), left in $folder"
    kill -KILL "$pid" 2>/dev/null || true
  done
}

exited() { ! kill -0 "$1" 2>/dev/null; }

# stop_daemon PID POLLS: TERM once it has had POLLS polls to stop by itself, then KILL.
stop_daemon() {
  poll "$2" 0.1 exited "$1" || kill -TERM "$1" 2>/dev/null || true
  poll 300 0.1 exited "$1" || kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

cluster_stop() {
  ((${#cluster_pids[@]} > 0)) || return 0
  local munged=${cluster_pids[0]} pid
  if daemons_alive; then
    scancel --user="$(id -un)" 2>/dev/null || true
    poll 600 0.1 no_jobs_left || echo "jobs still listed after scancel"
    scontrol shutdown >/dev/null 2>&1 || true
  fi
  # slurmctld and slurmd were asked to stop; munged is told now, once they no longer need it.
  for pid in "${cluster_pids[@]:1}"; do
    stop_daemon "$pid" 300
  done
  stop_daemon "$munged" 0
  cluster_pids=()
}

cluster_logs() {
  [[ -n $cluster_dir && -d $cluster_dir/log ]] || return 0
  local log
  for log in "$cluster_dir"/log/*; do
    echo "== $log"
    tail -n 40 "$log"
  done
}
