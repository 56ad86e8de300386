#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The report page's arithmetic (tools/report/page/dsp.js) against scipy.

Builds a table of FIR filters (every kind, symmetric and asymmetric, lengths 1 to 4,096, odd and
even, with a rate and without, window designs, equiripple designs and random taps, integer taps
scaled by 2^Shift and plain doubles, and the cases with no response: all zeros, a single tap,
taps near the largest double),
and a table of DDS phase increments; runs node on run_dsp.js with both; and compares each result
with its reference: scipy.signal.freqz on the same grid, group_delay, lfilter for the impulse
and step responses, band edges, nulls and stopband peaks found on a grid four times finer and
refined with scipy.optimize, and the rates and gains from their formulas. (How the listed
coefficients expand to these taps is the tool's, tested with it.)

Usage: oracle_dsp.py [NODE]. Exits 0 when every comparison holds, 1 when one fails, 77 (skipped)
when node or scipy is missing. Run with Debian's /usr/bin/python3, which has python3-scipy.
"""
import json
import math
import shutil
import subprocess
import sys
import types
import warnings
from pathlib import Path

try:
    import numpy as np
    from scipy import optimize, signal
    MISSING = None
except ImportError as error:  # reported by main, as a skip
    MISSING = f"scipy is not available to {sys.executable} ({error}): apt-get install python3-scipy"

SKIPPED = 77
DRIVER = Path(__file__).resolve().parent / "run_dsp.js"

# Tolerances. |H| is compared relative to its peak, as the page draws it; the taps are scaled by
# their largest |h| first on both sides, so that the reference exists for taps near 1e308.
MAGNITUDE = 1e-11  # |H| / peak, absolute, on every grid point
LEVEL_DB = 1e-6  # dB re peak where the reference lies above -100 dB
EDGE_STEPS = 1e-5  # -3 and -6 dB edges, in grid steps (1 / grid size cycles per sample)
NULL_STEPS = 1e-3  # the first null, in grid steps (a minimum is flat to rounding about it)
STOP_DB = 1e-6  # the highest level beyond the first null
DELAY_SAMPLES = 1e-8  # group delay per tap, where |H| is at least 1e-3 of its peak
STEP_RELATIVE = 1e-13  # the step response, relative to the running sum of |h|
SHIFT = 15

GENERIC_LENGTHS = [1, 2, 3, 4, 5, 8, 16, 31, 64, 127, 256, 511, 1024]
HALF_BAND_LENGTHS = [3, 7, 11, 23, 47, 95, 191, 383, 767, 1535]
# (kind, symmetric, half-band, "InterpolateFactor", "DecimateFactor", longest lengths added)
BLOCKS = [
    ("single-rate", False, False, None, None, [4096]),
    ("single-rate", True, False, 7, 5, [4095, 4096]),  # factors the block does not take
    ("decimating", False, False, None, 3, []),
    ("decimating", True, False, None, 2, [2047]),
    ("half-band decimating", True, True, None, 9, [4095]),
    ("interpolating", False, False, 2, None, [4096]),
    ("interpolating", True, False, 3, None, []),
    ("half-band interpolating", True, True, None, None, []),
    ("fractional interpolating", False, False, 4, 3, []),
    ("fractional interpolating", True, False, 3, 2, [2048]),
    ("resampling", False, False, 2, 3, [1023]),
]
INTERPOLATING = {"interpolating", "half-band interpolating", "fractional interpolating", "resampling"}


def factors(kind, interpolate, decimate):
    """The factors a kind runs with: fixed by the block, or as given (1 when not)."""
    fixed = {"single-rate": (1, 1), "half-band decimating": (1, 2), "half-band interpolating": (2, 1)}
    if kind in fixed:
        return fixed[kind]
    given = lambda factor: 1 if factor is None else factor
    return given(interpolate) if kind in INTERPOLATING else 1, given(decimate) if kind != "interpolating" else 1


def designed(n, kind, symmetric, half_band, interpolate, decimate, integer, window):
    """A low-pass filter for the block: cut-off at the lower Nyquist frequency (0.3 single-rate)."""
    L, M = factors(kind, interpolate, decimate)
    cutoff = 0.5 if half_band else 0.6 if kind == "single-rate" else 0.9 / max(L, M)
    h = signal.firwin(n, cutoff, window=window)
    h = (h + h[::-1]) / 2  # symmetric to the last bit, as a block that lists half of it
    if half_band:
        centre = (n - 1) // 2
        h[[i for i in range(n) if (i - centre) % 2 == 0 and i != centre]] = 0.0
    if not symmetric:
        h = h * np.exp(-2.0 * np.arange(n) / n)  # the zeros pulled off the unit circle: shallow nulls
    return integer_taps(h, L) if integer else [float(v) for v in h]


def integer_taps(h, L):
    """Taps as the blocks take them: integers summing to L × 2^Shift (unity per branch)."""
    return [float(v) for v in np.round(h / h.sum() * L * 2**SHIFT)]


def random_taps(rng, n, symmetric, half_band, integer):
    draw = (lambda k: [float(v) for v in rng.integers(-(2**15), 2**15, k)]) if integer else (
        lambda k: [float(v) for v in rng.standard_normal(k)])
    if half_band:
        taps, centre = [0.0] * n, (n - 1) // 2
        for i, v in zip(range(0, centre, 2), draw(n)):
            taps[i] = taps[n - 1 - i] = v
        taps[centre] = draw(1)[0] or 1.0
        return taps
    if symmetric:
        half = draw((n + 1) // 2)
        return half + half[: n // 2][::-1]
    return draw(n)


def fir_cases():
    rng = np.random.default_rng(20240611)
    cases = []
    for kind, symmetric, half_band, interpolate, decimate, longest in BLOCKS:
        lengths = (HALF_BAND_LENGTHS if half_band else GENERIC_LENGTHS) + longest
        for i, n in enumerate(lengths):
            integer = (i // 2) % 2 == 0
            design = n >= 8 and i % 4 != 3
            taps = (designed(n, kind, symmetric, half_band, interpolate, decimate, integer,
                             ("kaiser", 6.0) if i % 2 else "hamming")
                    if design else random_taps(rng, n, symmetric, half_band, integer))
            cases.append(dict(kind=kind, symmetric=symmetric, halfBand=half_band, taps=taps,
                              interpolateFactor=interpolate, decimateFactor=decimate,
                              rate=[1000, None, 48000.0, None][i % 4], shift=SHIFT if integer else None,
                              figures=design, label=f"{kind} {'sym' if symmetric else 'asym'} N={n} #{i}"))
    special = [
        ("near the largest double", "single-rate", False, [1e308, 1e308, 1.0, 1.0], 0, None),
        ("near the largest double, an interpolator", "interpolating", False, [1e308, -1e308, 3.0, 1e308], 0, 1000),
        ("all zero, one tap", "single-rate", False, [0.0], None, 1000),
        ("all zero, symmetric", "single-rate", True, [0.0] * 5, SHIFT, None),
        ("all zero, half-band", "half-band decimating", True, [0.0] * 7, SHIFT, 1000),
        ("a single tap", "single-rate", False, [5.0], None, None),
        ("a single tap re 2^Shift", "decimating", False, [-3.0], 1, 1000),
        ("a single non-zero tap", "interpolating", False, [0.0, 0.0, 7.0, 0.0], 2, None),
        ("a rate of 0", "interpolating", True, [1.0, 2.0, 3.0, 2.0, 1.0], None, 0),
        ("a negative rate", "decimating", False, [1.0, -2.0, 3.0], None, -1000),
    ]
    for label, kind, symmetric, taps, shift, rate in special:
        cases.append(dict(kind=kind, symmetric=symmetric, halfBand=kind.startswith("half-band"), taps=taps,
                          interpolateFactor=2, decimateFactor=2, rate=rate, shift=shift, figures=False, label=label))
    # A list drawn as it stands (its count fits no listing of the block), and a factor of 0.
    cases.append(dict(kind="single-rate", symmetric=True, halfBand=False, taps=[1.0, 2.0, 3.0, 4.0],
                      interpolateFactor=None, decimateFactor=None, rate=None, shift=None, figures=False,
                      label="a symmetric list too short for its length"))
    cases.append(dict(kind="resampling", symmetric=False, halfBand=False, taps=[1.0, 2.0, 3.0],
                      interpolateFactor=0, decimateFactor=3, rate=1000, shift=None, figures=False,
                      label="an interpolation factor of 0"))
    # Equiripple low-pass filters in integers: lobes of equal height, which the grid samples
    # unevenly, so that the highest lobe is not always the highest grid point.
    for n in (27, 33, 35, 41, 57, 101, 185):
        for edge in (0.1, 0.15, 0.2):
            h = signal.remez(n, [0, edge, edge + 0.05, 0.5], [1, 0])
            cases.append(dict(kind="single-rate", symmetric=True, halfBand=False,
                              taps=integer_taps((h + h[::-1]) / 2, 1), interpolateFactor=None, decimateFactor=None,
                              rate=None, shift=SHIFT, figures=True, label=f"equiripple N={n}, stopband from {edge + 0.05}"))
    for c in cases:
        c["L"], c["M"] = factors(c["kind"], c["interpolateFactor"], c["decimateFactor"])
        grid = grid_size(len(c["taps"]))
        stride = max(1, (grid // 2 + 1) // 256)
        c["delayIndices"] = list(range(0, grid // 2 + 1, stride))
    return cases


def grid_size(n):
    size = 512
    while size < 8 * n:
        size *= 2
    return size


def dds_cases():
    rng = np.random.default_rng(7)
    increments = [-1, 0, 1, 12, 2**31 - 1, -(2**31), 2**30, -(2**30), 429496730, 2**32 - 1, 2**31]
    increments += [int(v) for v in rng.integers(-(2**31), 2**31, 24)]
    rates = [1000, None, 0, -5, 48000, 122880000]
    return [dict(family="dds", phaseIncr=p, samplingRate=rates[i % len(rates)]) for i, p in enumerate(increments)]


class Checks:
    def __init__(self):
        self.failures = []
        self.count = 0

    def __call__(self, ok, label):
        self.count += 1
        if not ok:
            self.failures.append(label)


def number(value):
    return float(value) if isinstance(value, str) else value


def close(a, b, tolerance):
    a, b = number(a), number(b)
    if a is None or b is None:
        return a is None and b is None
    if math.isinf(a) or math.isinf(b):
        return a == b
    return abs(a - b) <= tolerance


class Reference:
    """The response of one filter from scipy, on the page's grid and on one four times finer."""

    def __init__(self, taps):
        h = np.array(taps, dtype=float)
        self.unit = h / np.max(np.abs(h))
        self.n = len(h)
        self.size = grid_size(self.n)
        self.step = 1.0 / self.size
        self.fine_size = 4 * self.size
        fine = np.abs(signal.freqz(self.unit, worN=self.fine_size, whole=True)[1][: self.fine_size // 2 + 1])
        self.fine_f = np.arange(fine.size) / self.fine_size
        self.fine = fine
        self.peak_index, self.peak = self.highest(0)
        self.fine_level = 20 * np.log10(np.maximum(fine / self.peak, 1e-300))
        grid = signal.freqz(self.unit, worN=self.size, whole=True)[1][: self.size // 2 + 1]
        self.relative = np.abs(grid) / self.peak

    def highest(self, first):
        """The fine point nearest the highest |H| from fine point `first` on, and that |H|: every
        local maximum whose parabola through the fine dB about it comes within 0.005 dB of the
        best such estimate is refined (on a grid of 32 points per 1/N a parabola errs by less)."""
        level = 20 * np.log10(np.maximum(np.concatenate(([self.fine[1]], self.fine, [self.fine[-2]])), 1e-300))
        a, b, c = level[first:-2], level[first + 1:-1], level[first + 2:]
        peaks = np.flatnonzero((b >= a) & (b >= c))
        curvature = a[peaks] - 2 * b[peaks] + c[peaks]
        offset = np.clip(np.divide(0.5 * (a[peaks] - c[peaks]), curvature, out=np.zeros(len(peaks)),
                                   where=curvature != 0), -0.5, 0.5)
        estimate = b[peaks] - 0.25 * (a[peaks] - c[peaks]) * offset
        best = (first, self.fine[first])
        for i in first + peaks[estimate >= np.max(estimate) - 0.005]:
            value = max(self.fine[i], -self.refine(i, -1).fun)
            if value > best[1]:
                best = (i, value)
        return best

    def magnitude(self, f):
        return abs(np.dot(self.unit, np.exp(-2j * math.pi * f * np.arange(self.n))))

    def level(self, f):
        return 20 * math.log10(max(self.magnitude(f) / self.peak, 1e-300))

    def refine(self, i, sign):
        """The extremum of |H| (sign 1: minimum, -1: maximum) between fine points i - 1 and i + 1,
        searched as an offset from point i (so that the search's relative tolerance is of a step)."""
        f, last, df = self.fine_f, len(self.fine_f) - 1, 1.0 / self.fine_size
        bounds = (-1.0 if i > 0 else 0.0, 1.0 if i < last else 0.0)
        found = optimize.minimize_scalar(lambda t: sign * self.magnitude(f[i] + t * df), bounds=bounds,
                                         method="bounded", options={"xatol": 1e-9})
        return types.SimpleNamespace(x=f[i] + found.x * df, fun=found.fun)

    def edge(self, drop, direction):
        level = self.fine_level
        i = self.peak_index + direction
        while 0 <= i < len(level):
            if level[i] < -drop:
                a, b = sorted((self.fine_f[i - direction], self.fine_f[i]))
                return optimize.brentq(lambda x: self.level(x) + drop, a, b, xtol=1e-9 * self.step)
            i += direction
        return None

    def nulls(self, until):
        """The local minima of |H| on the fine grid from the upper -6 dB edge up to `until`, refined."""
        upper = self.edge(6, 1)
        if upper is None:
            return []
        m, found = self.fine_level, []
        for i in range(max(1, math.ceil(upper * self.fine_size)), len(m)):
            if self.fine_f[i] > until:
                break
            after = m[i + 1] if i + 1 < len(m) else m[i - 1]
            if m[i] <= m[i - 1] and (m[i] < after or i == len(m) - 1):
                found.append(self.refine(i, 1).x if i < len(m) - 1 else 0.5)
        return found

    def stopband(self, null):
        first = math.ceil(null * self.fine_size)
        if first >= len(self.fine_level) - 1:
            return None
        return 20 * math.log10(self.peak / self.highest(first)[1])


def compare_fir(case, result, check):
    label = case["label"]
    taps = case["taps"]
    n = len(taps)
    L, M = factors(case["kind"], case["interpolateFactor"], case["decimateFactor"])
    rates, rate = result["rates"], case["rate"]
    check(rates["interpolateFactor"] == L and rates["decimateFactor"] == M, f"{label}: factors {rates}")
    if L > 0 and M > 0:
        normalised = not (rate is not None and rate > 0)
        tap, inp = (1.0, 1.0 / L) if normalised else (rate * L, rate)
        out = inp * L / M
        got = [rates.get(k) for k in ("tapRate", "inputRate", "outputRate", "inputNyquist", "outputNyquist")]
        check(got == [tap, inp, out, inp / 2, out / 2] and rates["normalised"] == normalised,
              f"{label}: rates {got}, expected {[tap, inp, out, inp / 2, out / 2]}")
        check(("degenerate" in rates) == (rate is not None and not rate > 0), f"{label}: rate sentence {rates}")
    else:
        check("factor" in rates.get("degenerate", ""), f"{label}: no sentence for the factors {L}/{M}")

    response = result["response"]
    if not any(taps):
        check(response.get("degenerate") == "all coefficients are zero: no response to draw", f"{label}: {response}")
        return
    if sum(1 for t in taps if t) == 1:
        check("the response is flat at" in response.get("degenerate", ""), f"{label}: {response.get('degenerate')}")
        check(set(response["relative"]) == {1}, f"{label}: a flat response")
        return
    check("degenerate" not in response and response["gridSize"] == grid_size(n), f"{label}: grid {response['gridSize']}")

    ref = Reference(taps)
    relative = np.array([number(v) for v in response["relative"]])
    error = np.max(np.abs(relative - ref.relative))
    check(error <= MAGNITUDE, f"{label}: |H| / peak differs by {error:.3g}")
    db = np.array(response["db"])
    shown = 20 * np.log10(np.maximum(ref.relative, 1e-300)) > -100
    if shown.any():
        error = np.max(np.abs(db[shown] - 20 * np.log10(ref.relative[shown])))
        check(error <= LEVEL_DB, f"{label}: dB re peak differ by {error:.3g}")
    check(np.all(db >= -120) and response["dbDomain"][0] < response["dbDomain"][1], f"{label}: floor or domain")
    peak = float(ref.peak) * max(abs(t) for t in taps)  # beyond the range of a double, both are Infinity
    check(close(response["peak"], peak, 1e-12 * peak), f"{label}: peak {response['peak']}, reference {peak}")

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # group_delay warns where |H| is 0
        w = 2 * math.pi * np.array(case["delayIndices"]) / ref.size
        delay = signal.group_delay((ref.unit, [1.0]), w=w)[1]
    clear = ref.relative[case["delayIndices"]] >= 1e-3
    mine = np.array([np.nan if v is None else number(v) for v in result["groupDelay"]])
    error = np.max(np.abs(mine[clear] - delay[clear])) if clear.any() else 0
    check(error <= DELAY_SAMPLES * n, f"{label}: group delay differs by {error:.3g} samples")

    figures = result["figures"]
    check(figures["impulse"] == taps, f"{label}: impulse response")
    for name, h in (("step", np.array(taps)), ("unitStep", ref.unit)):
        with np.errstate(over="ignore", invalid="ignore"):  # taps near 1e308 overflow the running sum
            step = signal.lfilter(h, [1.0], np.ones(n))
            bound = STEP_RELATIVE * np.cumsum(np.abs(h))
        bound[~np.isfinite(bound)] = 0
        check(all(close(a, b, t) for a, b, t in zip(figures[name], step, bound)), f"{label}: {name} response")

    with np.errstate(over="ignore"):
        gain = figures["dcGain"]
        check(close(gain["sum"], sum(taps), 0) and close(gain["absoluteSum"], sum(abs(t) for t in taps), 0),
              f"{label}: DC gain {gain}")
        if case["shift"] is not None:
            unity = L * 2.0 ** case["shift"]
            check(close(gain["ratio"], sum(taps) / unity, 1e-15 * abs(sum(taps) / unity)), f"{label}: ratio {gain}")
    branches = L if case["kind"] in INTERPOLATING else M
    poly = figures["polyphase"]
    if branches <= 0:
        check(poly.get("degenerate") == f"a rate-change factor of {branches} gives no branches", f"{label}: {poly}")
    else:
        check(poly["branches"] == branches and all(close(a, sum(taps[k::branches]), 0) for k, a in enumerate(poly["sums"])),
              f"{label}: branch sums {poly}")

    symmetric = np.allclose(ref.unit, ref.unit[::-1], rtol=0, atol=1e-12) or np.allclose(
        ref.unit, -ref.unit[::-1], rtol=0, atol=1e-12)
    moment = np.sum(np.arange(n) * ref.unit)
    expected_delay = (n - 1) / 2 if symmetric else (moment / np.sum(ref.unit) if np.sum(ref.unit) != 0 else None)
    check(close(figures["groupDelay"]["samples"], expected_delay, 1e-9 * n), f"{label}: delay {figures['groupDelay']}")

    if not case["figures"]:
        return
    for drop, name in ((3, "minus3dB"), (6, "minus6dB")):
        for direction, side in ((-1, "lower"), (1, "upper")):
            want = ref.edge(drop, direction)
            check(close(figures[name].get(side), want, EDGE_STEPS * ref.step),
                  f"{label}: -{drop} dB {side} edge {figures[name].get(side)}, reference {want}")
    # The first null is the first minimum the page's grid resolves: a true minimum of |H|, with no
    # other before it but those less than half of 1/N away (the grid has 8 points per 1/N: two
    # zeros that close, with a slight rise between them, can be one dip on it).
    null = figures.get("firstNull")
    nulls = ref.nulls(0.5 if null is None else null + 4 * ref.step)
    ok = (not nulls) if null is None else (
        any(abs(null - r) <= NULL_STEPS * ref.step for r in nulls) and all(null - r < 4 * ref.step for r in nulls))
    check(ok, f"{label}: first null {null}, the reference's minima {nulls[:4]}")
    if null is not None:
        attenuation = ref.stopband(null)
        check(close(figures["stopband"].get("attenuationDb"), attenuation, STOP_DB),
              f"{label}: stopband {figures['stopband'].get('attenuationDb')} dB, reference {attenuation} dB")


def compare_dds(case, result, check):
    p, fs = case["phaseIncr"], case["samplingRate"]
    u = p % 2**32
    s = u if u <= 2**31 else u - 2**32
    period = 2**32 // math.gcd(u, 2**32)
    label = f"DDS phaseIncr {p}, rate {fs}"
    has_rate = fs is not None and fs > 0
    want = dict(increment=u, signedIncrement=s, cyclesPerSample=s / 2**32, periodSamples=period,
                frequency=s / 2**32 * fs if has_rate else None, resolution=(fs if has_rate else 1) / 2**32)
    got = {k: result.get(k) for k in want}
    check(got == want, f"{label}: {got}, expected {want}")
    check(("degenerate" in result) == (fs is not None and not has_rate), f"{label}: rate sentence")


def main():
    node = sys.argv[1] if len(sys.argv) > 1 else "node"
    if not shutil.which(node):
        print(f"{node} is not found: node runs the page's arithmetic")
        return SKIPPED
    if MISSING:
        print(MISSING)
        return SKIPPED

    cases = fir_cases() + dds_cases()
    run = subprocess.run([node, str(DRIVER)], input=json.dumps(cases, allow_nan=False), capture_output=True,
                         text=True, check=False)
    if run.returncode != 0:
        print(f"{DRIVER.name} failed ({run.returncode}):\n{run.stderr}")
        return 1
    if "NaN" in run.stdout:
        print("a NaN in the results")
        return 1
    results = json.loads(run.stdout)
    check = Checks()
    for case, result in zip(cases, results):
        try:
            if case.get("family") == "dds":
                compare_dds(case, result, check)
            else:
                compare_fir(case, result, check)
        except Exception as error:  # a malformed result is a failure of that case, not of the oracle
            check(False, f"{case.get('label', case)}: {type(error).__name__}: {error}")
    for failure in check.failures:
        print(failure)
    print(f"{len(cases)} cases, {check.count} comparisons, {len(check.failures)} failed")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
