#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The package against the command line, side by side: see bench/python.sh.

Usage: python_bench.py MORVALEN_SYNTH MISBEHAVING_PLUGIN WORK_FOLDER RUNS. Each figure is the
median of RUNS runs, the command line's and the package's taken in turn, so that both see the
machine in the same state. The command line's times are of its whole process; the package's of
the call, from the file's name to the results (load, then check or synthesise).
"""
import json
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

import morvalen

synth, slow_plugin, work, runs = sys.argv[1], sys.argv[2], Path(sys.argv[3]), int(sys.argv[4])


def instances_file(path, count, name):
    mixer = {"class_name": "tq::morvalen::dds_mixer::DdsMixer",
             "tmpl_params": [{"name": "DataType", "value": "cint16"},
                             {"name": "WindowSize", "value": "256"}],
             "ctor_params": [{"name": "SamplingRate", "value": "1000"},
                             {"name": "phaseIncr", "value": "1024"}]}
    entries = (json.dumps({"instance_name": name.format(i), **mixer}) for i in range(count))
    with open(path, "w") as out:
        out.write("[\n" + ",\n".join(entries) + "\n]\n")
    return path


def timed(body):
    start = time.perf_counter()
    body()
    return time.perf_counter() - start


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    return folder


def side_by_side(label, cli, package, target):
    cli_times, package_times = [], []
    for _ in range(runs):
        cli_times.append(timed(cli))
        package_times.append(timed(package))
    c, p = statistics.median(cli_times), statistics.median(package_times)
    verdict = "within" if p <= target * c else "BEYOND"
    print(f"{label}: command line {c:.3f} s, package {p:.3f} s, ratio {p / c:.2f} "
          f"({verdict} the target {target} x)", flush=True)


def run_cli(*args):
    subprocess.run([synth, "-q", *args], check=True, stdout=subprocess.DEVNULL)


def check_both():
    path = instances_file(work / "check.json", 100_000, "bench::check{}")

    def package():
        verdicts = morvalen.check(morvalen.load(path))
        assert len(verdicts) == 100_000 and verdicts[-1].ok

    side_by_side("check of 100,000 instances", lambda: run_cli("--check", str(path)), package, 1.5)


def synthesise_both():
    path = instances_file(work / "synth.json", 10_000, "bench::synth{}")

    def package():
        results = morvalen.synthesise(morvalen.load(path), directory=fresh(work / "py"),
                                      progress=False)
        assert len(results) == 10_000 and results[-1].ok

    side_by_side("synthesis of 10,000 instances, stand-in flow",
                 lambda: run_cli("-C", str(fresh(work / "cli")), "-o", str(work / "out.json"),
                                 str(path)),
                 package, 1.3)


def slow_flow():
    path = instances_file(work / "slow.json", 64, "bench::b{}::slow200")
    times = []
    for _ in range(runs):
        folder = fresh(work / "slow")
        times.append(timed(lambda: morvalen.synthesise(morvalen.load(path), jobs=8,
                                                       directory=folder, plugin=slow_plugin,
                                                       progress=False)))
    cli = []
    for _ in range(runs):
        cli.append(timed(lambda: run_cli("--plugin", slow_plugin, "-j", "8",
                                         "-C", str(fresh(work / "slow")),
                                         "-o", str(work / "out.json"), str(path))))
    p, c = statistics.median(times), statistics.median(cli)
    verdict = "within" if p <= 1.15 * 1.6 else "BEYOND"
    print(f"64 instances of a 200 ms flow, jobs=8: package {p:.3f} s "
          f"({p / 1.6:.3f} x the ideal 1.6 s, {verdict} 1.15 x); command line {c:.3f} s",
          flush=True)


def import_time():
    code = "import time; t = time.perf_counter(); import morvalen; print(time.perf_counter() - t)"
    inside = [float(subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                   check=True).stdout)
              for _ in range(max(runs, 5))]
    whole = [timed(lambda: subprocess.run([sys.executable, "-c", "import morvalen"], check=True))
             for _ in range(max(runs, 5))]
    bare = [timed(lambda: subprocess.run([sys.executable, "-c", "pass"], check=True))
            for _ in range(max(runs, 5))]
    i = statistics.median(inside)
    print(f"import morvalen: {1000 * i:.1f} ms ({'within' if i < 0.15 else 'BEYOND'} 150 ms); "
          f"the interpreter with it {1000 * statistics.median(whole):.1f} ms, "
          f"without {1000 * statistics.median(bare):.1f} ms")


print(f"python bench: median of {runs} runs each, on {morvalen._morvalen.processors()} processors",
      flush=True)
import_time()
check_both()
synthesise_both()
slow_flow()
