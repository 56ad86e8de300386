# SPDX-License-Identifier: Apache-2.0
"""The package's figures are the report page's: the page's own script (dsp.js) under node, on
the same taps, against morvalen's figures and response (which scipy.signal computes)."""
import json
import math
import subprocess

import numpy as np
import pytest
from scipy import signal

import morvalen
import morvalen._figures
from conftest import ROOT, node

DSP = ROOT / "tools" / "report" / "page" / "dsp.js"
DRIVER = """
const dsp = require(process.argv[1]);
const cases = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = cases.map((c) => c.family === 'dds' ? dsp.ddsFrequency(c) : (() => {
  const f = dsp.firFigures(c.taps, c);
  return { dcGain: f.dcGain, minus3dB: f.minus3dB, minus6dB: f.minus6dB, firstNull: f.firstNull,
           stopband: f.stopband, groupDelay: f.groupDelay,
           rates: dsp.firRates({ ...c, inputRate: c.rate }) };
})());
process.stdout.write(JSON.stringify(out));
"""
KINDS = {"FirSrSym": "single-rate", "FirSrAsym": "single-rate", "FirDecimateSym": "decimating",
         "FirDecimateHb": "half-band decimating", "FirInterpolateAsym": "interpolating"}


def designs():
    hb = signal.firwin(23, 0.5)
    hb[[i for i in range(23) if (i - 11) % 2 == 0 and i != 11]] = 0
    return [
        morvalen.fir("FirSrSym", signal.remez(63, [0, 0.1, 0.15, 0.5], [1, 0]), name="a",
                     sampling_rate=61_440_000),
        morvalen.fir("FirSrAsym", signal.firwin(32, 0.3) * np.exp(-np.arange(32) / 16), name="b"),
        morvalen.fir("FirDecimateSym", signal.firwin(47, 0.2), name="c", factor=2,
                     sampling_rate=1_000_000),
        morvalen.fir("FirDecimateHb", hb, name="d", sampling_rate=48_000),
        morvalen.fir("FirInterpolateAsym", signal.firwin(24, 0.25), name="e", factor=3, shift=14),
    ]


def page_figures(cases):
    program = node()
    if not program:
        pytest.skip("node is not installed: it runs the page's script")
    run = subprocess.run([program, "-e", DRIVER, str(DSP)], input=json.dumps(cases),
                         capture_output=True, text=True, check=True)
    return json.loads(run.stdout)


def close(a, b, tolerance):
    if a is None or b is None:
        return a is None and b is None
    return abs(a - b) <= tolerance


def test_fir_figures_are_the_pages():
    instances = designs()
    cases = []
    for inst in instances:
        setting = morvalen._figures.fir_setting(inst)
        kind = KINDS[inst.class_name.rsplit("::", 1)[1]]
        cases.append(dict(taps=list(setting.taps), kind=kind, shift=setting.shift,
                          interpolateFactor=setting.interpolate, decimateFactor=setting.decimate,
                          rate=None if setting.normalised else setting.input_rate))
    for inst, case, page in zip(instances, cases, page_figures(cases)):
        mine = inst.figures()
        scale = page["rates"]["tapRate"]
        step = scale / morvalen._figures.grid_size(len(case["taps"]))
        assert mine["tap_rate"] == scale, inst.name
        assert close(mine["dc_gain"], page["dcGain"]["ratio"], 1e-12)
        assert close(mine["worst_case_gain"], page["dcGain"]["absoluteRatio"], 1e-12)
        assert close(mine["growth_bits"], page["dcGain"]["growthBits"], 1e-9)
        for name, page_name in (("minus3db", "minus3dB"), ("minus6db", "minus6dB")):
            for side, value in zip(("lower", "upper"), mine[name]):
                edge = page[page_name].get(side)
                expected = None if edge is None else edge * scale
                assert close(value, expected, 1e-4 * step), (inst.name, name, side)
        null = page.get("firstNull")
        expected = None if null is None else null * scale
        assert close(mine["first_null"], expected, 1e-2 * step), inst.name
        assert close(mine["stopband_attenuation_db"], page["stopband"].get("attenuationDb"),
                     1e-4), inst.name
        assert close(mine["group_delay"], page["groupDelay"]["samples"], 1e-9), inst.name


def test_response_is_scipys_for_the_quantised_taps():
    inst = designs()[0]
    frequency, response = inst.response()
    q = morvalen._figures.fir_setting(inst).taps / 2.0 ** int(inst["Shift"])
    w, h = signal.freqz(q, worN=frequency / inst.figures()["tap_rate"] * 2 * np.pi)
    assert np.allclose(response, h, rtol=0, atol=1e-12) and frequency[-1] == 61_440_000 / 2
    f8, h8 = inst.response(8)
    assert len(f8) == 8 and f8[0] == 0 and f8[-1] == 61_440_000 / 2


def test_band_edges_give_ripple_and_attenuation():
    inst = designs()[0]
    rate = 61_440_000
    figures = inst.figures(passband=0.1 * rate, stopband=0.15 * rate)
    _, h = signal.freqz(morvalen._figures.fir_setting(inst).taps,
                        worN=np.linspace(0, 0.15, 4001) * 2 * np.pi)
    level = 20 * np.log10(np.abs(h) / np.max(np.abs(h)))
    assert figures["passband_ripple_db"] == pytest.approx(np.ptp(level[:2668]), abs=0.01)
    assert 50 < figures["stopband_edge_attenuation_db"] <= figures["stopband_attenuation_db"] + 1e-9
    with pytest.raises(morvalen.ArgumentError, match="outside"):
        inst.figures(passband=rate)


@pytest.mark.parametrize("frequency, rate", [(10.7e6, 61.44e6), (-1000, 48000), (24000, 48000)])
def test_dds_figures_are_the_pages(frequency, rate):
    inst = morvalen.dds(name="n", frequency=frequency, sampling_rate=rate)
    [page] = page_figures([dict(family="dds", phaseIncr=int(inst["phaseIncr"]),
                                samplingRate=int(rate))])
    mine = inst.figures()
    assert (mine["frequency"], mine["resolution"], mine["period_samples"]) == (
        page["frequency"], page["resolution"], page["periodSamples"])


def test_other_families_figures(examples):
    [fft] = morvalen.load(examples / "fft_dit_1ch.json")
    [gemm] = morvalen.load(examples / "matrix_mult.json")
    size = int(fft["PointSize"])
    assert fft.figures()["processing_gain_db"] == pytest.approx(10 * math.log10(size))
    assert gemm.figures()["macs"] == int(gemm["DimA"]) * int(gemm["DimAB"]) * int(gemm["DimB"])


def test_figures_take_the_values_as_the_block_reads_them(examples):
    """Every value the figures use is the block's reading, not the text: a tail the decimal rule
    ignores, a "Shift" not given (its starting value, as on the page), a value the block refuses."""
    [inst] = morvalen.load(examples / "fir_sr_sym.json")
    inst["SamplingRate"] = "48000 Hz"
    assert inst.figures()["tap_rate"] == 48000 and inst.response()[0][-1] == 24000
    plain = morvalen.fir("FirSrSym", [1024, 2048, 1024], name="p")
    start = int(morvalen.describe("FirSrSym").parameter("Shift").default)
    assert "Shift" not in plain and plain.figures()["dc_gain"] == 4096 / 2**start
    [dds] = morvalen.load(examples / "dds_mixer.json")
    dds["phaseIncr"] = " +1073741824"
    dds["SamplingRate"] = "1000"
    assert dds.figures()["frequency"] == 250
    for bad, name in ((inst, "SamplingRate"), (dds, "phaseIncr")):
        bad[name] = "4294967297"
        refused = f'would refuse .*"{name}": "4294967297" is out of the 32-bit range'
        with pytest.raises(morvalen.ArgumentError, match=refused):
            bad.figures()
    with pytest.raises(morvalen.ArgumentError, match="no block reads the class"):
        morvalen.Instance({"class_name": "FirSrSym",
                           "ctor_params": [{"name": "Coeffs", "value": "{1}"}]}).figures()


def test_plot_draws_magnitude_impulse_and_step():
    import matplotlib

    matplotlib.use("Agg")
    figure = designs()[2].plot()
    top, impulse, step = figure.axes
    assert ([line.get_label() for line in top.get_lines()][1:]
            == ["output Nyquist (250000)", "input Nyquist (500000)"])
    assert impulse.get_title() == "impulse response" and step.get_title() == "step response"
