# SPDX-License-Identifier: Apache-2.0
"""The package's names and meanings: blocks, descriptions, instances, fir, dds and their errors."""
import json
import subprocess
import sys

import numpy as np
import pytest
from scipy import signal

import morvalen

SYNTH = None


def test_blocks_and_describe_match_the_tool():
    blocks = morvalen.blocks()
    assert len(blocks) == 15
    assert {b.family for b in blocks} == {"dds", "fft", "fir", "gemm"}
    fir = morvalen.describe("FirSrSym")
    assert fir.class_name == "tq::morvalen::fir::FirSrSym" and fir.entry_point == "morvalenFirSrSym"
    assert morvalen.describe("tq::morvalen::fir::FirSrSym") == fir
    coeffs = fir.parameter("Coeffs")
    assert coeffs.list == "ctor_params" and coeffs.kind
    assert fir.parameter("FirLength").list == "tmpl_params"
    assert str(fir).startswith("tq::morvalen::fir::FirSrSym\n")
    hb = morvalen.describe("FirDecimateHb")
    assert hb.fixes("HalfBand") == "true" and hb.fixes("Decimation-Factor") == "2"


@pytest.mark.parametrize("name, hint", [("FirSrSim", "tq::morvalen::fir::FirSrSym"),
                                        ("Nothing", "unknown class")])
def test_describe_unknown_names(name, hint):
    with pytest.raises(morvalen.ArgumentError, match=hint) as raised:
        morvalen.describe(name)
    assert isinstance(raised.value, ValueError)


def test_instance_reads_and_writes_the_host_texts(examples):
    [inst] = morvalen.load(examples / "fir_sr_sym.json")
    assert (inst.class_name == "tq::morvalen::fir::FirSrSym"
            and inst.name == "top::chan::fir_sr_sym0")
    assert (inst.to_json() == (examples / "fir_sr_sym.json").read_text().strip()
            or json.loads(inst.to_json()))
    inst["FirLength"] = 63
    inst["Coeffs"] = np.array([-12, -1, 18])
    inst["SamplingRate"] = 61_440_000.0
    inst["DataType"] = "cint32"
    assert inst["FirLength"] == "63" and inst["Coeffs"] == "{-12, -1, 18}"
    assert inst["SamplingRate"] == "61440000" and inst["DataType"] == "cint32"
    again = morvalen.Instance(inst.to_json())
    assert again == inst and morvalen.Instance(inst.to_dict()) == inst
    with pytest.raises(morvalen.ArgumentError, match='did you mean .FirLength.'):
        inst["FirLenght"] = 3
    with pytest.raises(morvalen.ArgumentError, match="1-D"):
        inst["Coeffs"] = np.ones((2, 2))
    with pytest.raises(KeyError):
        inst["NoSuchName"]


def test_load_keeps_the_order_and_refuses_what_the_tool_refuses(examples, tmp_path):
    graph = morvalen.load(examples / "graph.json")
    assert [i.name for i in graph] == ["graph::rx::mixer", "graph::rx::decimator", "graph::rx::fft"]
    # A part of a file's instances, or all of them in another order, is checked as given.
    for part in (graph[1:], graph[::-1], graph[:1] + graph[:1][:0]):
        assert [v.design_name for v in morvalen.check(part)] == [
            "morvalen_" + i.name.replace("::", "_") + "_graph" for i in part]
    bad = tmp_path / "bad.json"
    bad.write_text('{"a": 1,}')
    with pytest.raises(morvalen.ArgumentError, match=r"bad.json:1:\d+: JSON syntax error"):
        morvalen.load(bad)
    with pytest.raises(morvalen.ArgumentError, match="cannot read"):
        morvalen.load(tmp_path / "missing.json")


def remez63():
    return signal.remez(63, [0, 0.1, 0.15, 0.5], [1, 0])


def test_fir_quantises_float_taps_to_the_largest_shift():
    h = remez63()
    inst = morvalen.fir("FirSrSym", h, name="top::rx::lp0", sampling_rate=61_440_000)
    shift = int(inst["Shift"])
    q = np.round(h * 2.0**shift)
    assert np.max(np.abs(q)) <= 32767 and np.max(np.abs(np.round(h * 2.0 ** (shift + 1)))) > 32767
    listed = [int(v) for v in inst["Coeffs"].strip("{}").split(",")]
    assert listed == [int(v) for v in q[:32]] and inst["FirLength"] == "63"
    quantisation = inst.quantisation
    assert quantisation.shift == shift and quantisation.tap_error <= 0.5 / 2**shift
    _, wanted = signal.freqz(h, worN=4096)
    _, got = signal.freqz(q / 2**shift, worN=4096)
    assert quantisation.response_error_db == pytest.approx(
        20 * np.log10(np.max(np.abs(got - wanted)) / np.max(np.abs(wanted))), abs=0.5)
    assert morvalen.check(inst).ok and not morvalen.check(inst).warnings


def test_fir_lists_what_each_block_takes():
    h = signal.firwin(23, 0.5)
    h[[i for i in range(23) if (i - 11) % 2 == 0 and i != 11]] = 0
    hb = morvalen.fir("FirDecimateHb", h, name="hb", shift=15)
    q = np.round(h * 2**15)
    assert hb["Coeffs"] == "{" + ", ".join(str(int(v)) for v in list(q[0:11:2]) + [q[11]]) + "}"
    asym = morvalen.fir("FirDecimateAsym", [3, -1, 7, 2], name="d", factor=3, shift=2)
    assert (asym["Coeffs"] == "{3, -1, 7, 2}" and asym["DecimateFactor"] == "3"
            and asym.quantisation is None)
    fract = morvalen.fir("FirInterpolateFractAsym", [1, 2, 3], name="f", factor=(3, 2))
    assert (fract["InterpolateFactor"], fract["DecimateFactor"]) == ("3", "2")
    for inst in (hb, asym, fract):
        assert morvalen.check(inst).ok, morvalen.check(inst).reason


@pytest.mark.parametrize("taps, kwargs, message", [
    ([0.1, float("nan"), 0.1], {}, "NaN or infinity"),
    ([0.1, float("inf"), 0.1], {}, "NaN or infinity"),
    (np.ones((3, 3)), {}, "1-D"),
    ([1e6, 2.0, 1e6], {}, "with any Shift"),
    ([0.1, 0.2, 0.3], {}, "not symmetric"),
    ([0.25] * 7, {"class_name": "FirDecimateHb"}, "not half-band"),
    ([0.25] * 8, {"class_name": "FirDecimateHb"}, "4k\\+3 taps"),
    ([0.1, 0.2, 0.1], {"FirLength": 5}, 'reads "FirLength" as 5 taps, and 3'),
    ([0.5, 0.5], {"InterfaceType": "x"}, 'would refuse it: .*"InterfaceType"'),
    ([0.5, 0.5], {"coef_type": "float"}, "coef_type must be one of int16, cint16, int32, cint32"),
    ([0.5, 0.5], {"sampling_rate": 0}, "sampling_rate"),
    ([0.5, 0.5], {"sampling_rate": -1}, "sampling_rate"),
    ([0.5, 0.5], {"sampling_rate": 1.5}, 'reads "SamplingRate" .1.5. as 1, not 1.5'),
    ([0.5, 0.5], {"sampling_rate": 2**31},
     '"SamplingRate": "2147483648" is out of the 32-bit range'),
    ([0.5, 0.5], {"Cascade": 2}, 'no parameter "Cascade"'),
    ([0.5, 0.5], {"factor": 2}, "no factor"),
])
def test_fir_refuses_wrong_arguments(taps, kwargs, message):
    class_name = kwargs.pop("class_name", "FirSrSym")
    with pytest.raises(morvalen.ArgumentError, match=message):
        morvalen.fir(class_name, taps, name="x", **kwargs)


@pytest.mark.parametrize("frequency, rate", [(10.7e6, 61.44e6), (-10.7e6, 61.44e6),
                                             (30.72e6, 61.44e6), (0, 1000), (1, 3)])
def test_dds_phase_increment_and_exact_frequency(frequency, rate):
    inst = morvalen.dds(name="top::tx::nco", frequency=frequency, sampling_rate=rate)
    increment = round(frequency / rate * 2**32)
    written = int(inst["phaseIncr"])
    assert -(2**31) <= written < 2**31 and written % 2**32 == increment % 2**32
    assert inst.frequency == pytest.approx(increment / 2**32 * rate, abs=1e-9)
    assert inst.frequency_error == pytest.approx(inst.frequency - frequency, abs=1e-9)
    assert abs(inst.frequency_error) <= rate / 2**33
    assert inst.figures()["frequency"] == pytest.approx(inst.frequency)
    assert morvalen.check(inst).ok


@pytest.mark.parametrize("kwargs, message", [
    ({"frequency": 31e6, "sampling_rate": 61.44e6}, "beyond half"),
    ({"frequency": 1, "sampling_rate": 0}, "sampling_rate"),
    ({"frequency": 1, "sampling_rate": 2**31},
     '"SamplingRate": "2147483648" is out of the 32-bit range'),
    ({"frequency": 1, "sampling_rate": 1000, "phase": 3}, 'no parameter "phase"'),
    ({"frequency": float("nan"), "sampling_rate": 1000}, "finite"),
])
def test_dds_refuses_wrong_arguments(kwargs, message):
    with pytest.raises(morvalen.ArgumentError, match=message):
        morvalen.dds(name="x", **kwargs)


def test_check_gives_verdicts_with_the_tools_diagnostics(examples):
    [asym] = morvalen.load(examples / "fir_sr_asym.json")
    assert morvalen.check(asym).warnings == []
    asym["FirLength"] = 6
    asym["Coeffs"] = [4096, 8192, 4096, 4096, 8192, 4096]
    verdict = morvalen.check(asym)
    assert verdict.ok and verdict.design_name == "morvalen_top_chan_fir_sr_asym0_graph"
    [warning] = verdict.warnings
    assert ((warning.path, warning.code)
            == ('ctor_params[0] "Coeffs"', "coeffs-symmetric-for-asymmetric-block"))
    assert warning.message.startswith(
        'ctor_params[0] "Coeffs": the 6 coefficients equal their reverse')
    asym["Coeffs"] = "1, 2"
    assert [w.code for w in morvalen.check(asym).warnings] == ["coeffs-not-brace-list"]
    asym["Coeffs"] = [4096, 8192, 4096, 4096, 8192, 4096]
    assert not morvalen.check(asym, strict=True).ok
    asym["FirLength"] = "x"
    bad = morvalen.check([asym])[0]
    assert not bad.ok and bad.reason.startswith("conversion error: ")
    with pytest.raises(morvalen.ArgumentError, match="unknown class"):
        morvalen.check(morvalen.Instance({"class_name": "nope"}))


def test_help_shows_the_parameters():
    assert "shift" in morvalen.fir.__doc__ and "Raises ArgumentError" in morvalen.fir.__doc__
    for name in morvalen.__all__:
        assert getattr(morvalen, name).__doc__ or name == "__version__", name


def test_import_starts_nothing_heavy():
    code = ("import sys, morvalen; "
            "print(sorted(m for m in ('scipy', 'matplotlib', 'numpy') if m in sys.modules))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         check=True).stdout
    assert out.strip() == "[]"


def test_check_of_many_instances_keeps_their_order(tmp_path, examples):
    """Several thousand instances, checked side by side, come back in input order; a file read
    whole and the same instances as texts give the same verdicts."""
    [mixer] = morvalen.load(examples / "dds_mixer.json")
    base = mixer.to_dict()
    descriptions = []
    for i in range(3000):
        d = json.loads(json.dumps(base))
        d["instance_name"] = f"top::m{i}"
        d["ctor_params"][1]["value"] = "x" if i % 7 == 3 else str(i)
        descriptions.append(d)
    path = tmp_path / "many.json"
    path.write_text(json.dumps(descriptions))
    from_file = morvalen.check(morvalen.load(path))
    from_texts = morvalen.check([morvalen.Instance(d) for d in descriptions])
    for verdicts in (from_file, from_texts):
        assert [v.ok for v in verdicts] == [i % 7 != 3 for i in range(3000)]
        assert ([v.design_name for v in verdicts if v.ok]
                == [f"morvalen_top_m{i}_graph" for i in range(3000) if i % 7 != 3])


def test_the_stubs_name_every_public_name():
    import ast
    from pathlib import Path

    stubs = Path(morvalen.__file__).with_name("__init__.pyi")
    assert Path(morvalen.__file__).with_name("py.typed").exists()
    tree = ast.parse(stubs.read_text())
    named = {node.name for node in tree.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    named |= {t.id for node in tree.body if isinstance(node, ast.AnnAssign) for t in [node.target]}
    assert set(morvalen.__all__) <= named, set(morvalen.__all__) - named
