# SPDX-License-Identifier: Apache-2.0
"""synthesise and report: the command line's run, workers, cache and page, from Python."""
import json
import os
import signal as signals
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import morvalen
from conftest import ROOT

SYNTH = os.environ.get("MORVALEN_SYNTH")


def test_results_are_the_command_lines(examples, work):
    instances = (morvalen.load(examples / "graph.json")
                 + morvalen.load(examples / "fir_sr_asym.json"))
    instances[3]["FirLength"] = 6
    instances[3]["Coeffs"] = [4096, 8192, 4096, 4096, 8192, 4096]
    results = morvalen.synthesise(instances, jobs=2, progress=False)
    assert [r.outcome for r in results] == ["synthesised"] * 4
    assert [r.instance.name for r in results] == [i.name for i in instances]
    for result in results:
        [design] = result.design_files
        assert design == work / "morvalen" / f"{result.design_name}.json" and design.is_file()
        assert ("synth_info" in result.instance.to_dict() and result.seconds >= 0
                and not result.cached)
    assert results[3].warnings[0].path == 'ctor_params[0] "Coeffs"'
    if SYNTH:
        cli = work / "cli"
        cli.mkdir()
        (cli / "asym.json").write_text(instances[3].to_json())
        lines = subprocess.run([SYNTH, "-C", str(cli), "-o", str(cli / "out.json"),
                                str(examples / "graph.json"), str(cli / "asym.json")],
                               check=True, capture_output=True, text=True).stderr
        assert f"warning: {results[3].warnings[0].message}" in lines
        for result in results:
            design = result.design_files[0]
            assert design.read_bytes() == (cli / "morvalen" / design.name).read_bytes()
        written = "\n".join(r.instance.to_json() for r in results[:3])
        first_array = (cli / "out.json").read_text().split("\n]\n")[0] + "\n]"
        assert json.loads(first_array)[0] == json.loads(results[0].instance.to_json())
        assert written


def test_refusal_and_failure_are_results(examples, work):
    [fir] = morvalen.load(examples / "fir_sr_sym.json")
    fir["FirLength"] = "x"
    [dds] = morvalen.load(examples / "dds_mixer.json")
    results = morvalen.synthesise([fir, dds], directory=work, progress=False, strict=False)
    assert results[0].outcome == "refused" and results[0].reason and not results[0].design_files
    assert results[1].outcome == "synthesised"
    fir["FirLength"] = "31.7"
    strict = morvalen.synthesise([fir], progress=False, strict=True)
    assert strict[0].outcome == "refused" and "--strict" in strict[0].reason


def test_cache_serves_the_second_run(examples, work):
    instances = morvalen.load(examples / "graph.json")
    first = morvalen.synthesise(instances, cache=work / "cache", progress=False)
    second = morvalen.synthesise(instances, cache=work / "cache", progress=False)
    assert not any(r.cached for r in first) and all(r.cached for r in second)
    assert [r.instance.to_json() for r in first] == [r.instance.to_json() for r in second]


@pytest.mark.parametrize("kwargs, message", [
    ({"jobs": 0}, "jobs"), ({"timeout": -1}, "timeout"),
    ({"directory": "/nonexistent/x"}, "folder"),
    ({"plugin": "/nonexistent/plugin.so"}, "cannot load the plug-in"),
])
def test_synthesise_refuses_wrong_arguments(examples, work, kwargs, message):
    with pytest.raises(morvalen.ArgumentError, match=message):
        morvalen.synthesise(morvalen.load(examples / "dds_mixer.json"), progress=False, **kwargs)
    assert list(work.iterdir()) == []


def test_two_instances_with_one_design_name_are_refused(examples, work):
    [dds] = morvalen.load(examples / "dds_mixer.json")
    with pytest.raises(morvalen.ArgumentError, match="shared by 2 instances"):
        morvalen.synthesise([dds, dds], progress=False)
    assert not (work / "morvalen").exists()


def test_report_is_the_page_of_the_command_line(examples, work):
    results = morvalen.synthesise(morvalen.load(examples / "graph.json"), progress=False)
    page = morvalen.report(results, work / "report.html")
    text = page.read_text()
    assert text.startswith("<!DOCTYPE html>") and "graph::rx::decimator" in text
    assert "morvalen/morvalen_graph_rx_fft_graph.json" in text
    (work / "flow").mkdir()
    elsewhere = morvalen.synthesise(morvalen.load(examples / "dds_mixer.json"),
                                    directory=work / "flow", progress=False)
    page = morvalen.report(elsewhere, work / "r.html").read_text()
    assert "flow/morvalen/morvalen_top_tx_dds0_graph.json" in page
    verdicts = morvalen.check(morvalen.load(examples / "graph.json"))
    assert "graph::rx::mixer" in morvalen.report(verdicts, work / "check.html").read_text()


def test_the_callers_folder_and_signal_handlers_stay(examples, work):
    handler = signals.getsignal(signals.SIGINT)
    folder = work / "flow"
    folder.mkdir()
    morvalen.synthesise(morvalen.load(examples / "dds_mixer.json"), directory=folder,
                        progress=False)
    assert Path.cwd() == work and signals.getsignal(signals.SIGINT) is handler
    assert (folder / "morvalen" / "morvalen_top_tx_dds0_graph.json").is_file()


def test_ctrl_c_stops_the_workers_and_raises_keyboard_interrupt(examples, tmp_path):
    """A child interpreter synthesises an instance whose flow never returns and is sent SIGINT
    once the flow was called; it must raise KeyboardInterrupt and leave no worker behind."""
    import resource
    import time

    plugin = os.environ.get("MORVALEN_MISBEHAVING_PLUGIN")
    if not plugin:
        pytest.skip("MORVALEN_MISBEHAVING_PLUGIN names no plug-in whose flow hangs")
    log = tmp_path / "calls.log"
    script = textwrap.dedent(f"""
        import morvalen, sys
        inst = morvalen.load({str(examples / 'dds_mixer.json')!r})[0].to_dict()
        inst["instance_name"] = "top::hangs"
        try:
            morvalen.synthesise([morvalen.Instance(inst)], plugin={plugin!r},
                                directory={str(tmp_path)!r}, progress=False)
        except KeyboardInterrupt:
            print("KeyboardInterrupt", flush=True)
            sys.exit(0)
        sys.exit(3)
        """)
    limit = lambda: resource.setrlimit(resource.RLIMIT_CPU, (60, 61))
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True,
                             env={**os.environ, "MORVALEN_TEST_FLOW_LOG": str(log)},
                             preexec_fn=limit)
    while child.poll() is None and not (log.exists() and log.read_text().endswith("\n")):
        time.sleep(0.01)  # observed again, not timed
    assert child.poll() is None, child.stdout.read()
    worker = int(log.read_text().split("\t")[1])
    child.send_signal(signals.SIGINT)
    out, _ = child.communicate()
    assert (child.returncode, out.strip()) == (0, "KeyboardInterrupt")
    assert (not Path(f"/proc/{worker}").exists()
            or "Z" in Path(f"/proc/{worker}/stat").read_text().split()[2])


def test_diagnostics_are_the_command_lines_json_records(work):
    if not SYNTH:
        pytest.skip("MORVALEN_SYNTH names no morvalen-synth")
    odd = morvalen.fir("FirSrAsym", [4096, 8192, 4096, 4096, 8192, 4096], name="top::rx::odd",
                       shift=15)
    odd["FirLength"] = "6.5"
    (work / "odd.json").write_text(odd.to_json())
    run = subprocess.run([SYNTH, "--check", "--format", "json", "odd.json"],
                         capture_output=True, text=True, check=True)
    [record] = [json.loads(line) for line in run.stdout.splitlines()]
    verdict = morvalen.check(odd)
    assert ((record["verdict"] == "readable") == verdict.ok
            and record["design_name"] == verdict.design_name)
    assert ([(w["code"], w["message"]) for w in record["warnings"]]
            == [(w.code, w.message) for w in verdict.warnings])
    assert all(w.path.startswith(r["path"]) for w, r in zip(verdict.warnings, record["warnings"]))
    assert len(verdict.warnings) == 2


def test_a_part_of_a_file_is_synthesised_alone(examples, work):
    graph = morvalen.load(examples / "graph.json")
    [result] = morvalen.synthesise(graph[:1], progress=False)
    written = sorted(p.name for p in (work / "morvalen").glob("*.json"))
    assert written == [result.design_files[0].name]


def test_a_flow_past_the_timeout_fails_its_instance_alone(examples, work):
    plugin = os.environ.get("MORVALEN_MISBEHAVING_PLUGIN")
    if not plugin:
        pytest.skip("MORVALEN_MISBEHAVING_PLUGIN names no plug-in whose flow hangs")
    base = morvalen.load(examples / "dds_mixer.json")[0].to_dict()
    instances = [morvalen.Instance({**base, "instance_name": name})
                 for name in ("top::hangs", "top::prints")]
    hung, printed = morvalen.synthesise(instances, plugin=plugin, timeout=0.5, jobs=2,
                                        progress=False)
    assert (hung.outcome, hung.reason) == ("failed", "timed out after 0.5 s")
    assert printed.outcome == "synthesised" and "line 1 of 3 on stdout" in printed.log


def test_memory_and_log_are_the_command_lines(examples, work):
    """memory= is --memory (a size text or bytes), log= is --log: the run's line, then one for each
    instance, appended run after run."""
    instances = morvalen.load(examples / "graph.json")
    results = morvalen.synthesise(instances, memory="3M", log=work / "run.log", progress=False)
    assert [r.outcome for r in results] == ["synthesised"] * 3
    first = [json.loads(line) for line in (work / "run.log").read_text().splitlines()]
    assert first[0]["run"]["memory"] == 3 * 2**20
    assert [line["instance"] for line in first[1:]] == [i.name for i in instances]
    assert all(line["outcome"] == "synthesised" and "peak_memory" in line for line in first[1:])
    morvalen.synthesise(instances[:1], memory=2**30, log=str(work / "run.log"), progress=False)
    lines = [json.loads(line) for line in (work / "run.log").read_text().splitlines()]
    assert (lines[: len(first)] == first and lines[len(first)]["run"]["memory"] == 2**30
            and len(lines) == len(first) + 2)
    if SYNTH:
        subprocess.run([SYNTH, "--memory", "3M", "--log", str(work / "cli.log"), "-o", os.devnull,
                        str(examples / "graph.json")], check=True, capture_output=True)
        cli = [json.loads(line) for line in (work / "cli.log").read_text().splitlines()]
        assert (cli[0]["run"].keys() == first[0]["run"].keys()
                and cli[0]["run"]["memory"] == first[0]["run"]["memory"])
        assert [line.keys() for line in cli[1:]] == [line.keys() for line in first[1:]]


@pytest.mark.parametrize("memory, message", [
    ("3X", 'not "3X"'), ("0", 'not "0"'), (0, "above 0"), (-1, "above 0"), (True, "above 0"),
    (1.5, "above 0"),
])
def test_memory_refuses_what_is_no_size(examples, work, memory, message):
    with pytest.raises(morvalen.ArgumentError, match=message):
        morvalen.synthesise(morvalen.load(examples / "graph.json"), memory=memory,
                            log=work / "run.log")
    assert not (work / "run.log").exists() and not (work / "morvalen").exists()
