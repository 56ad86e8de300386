# SPDX-License-Identifier: Apache-2.0
"""The figures the report page shows, from scipy.signal: a FIR block's response and its edges,
nulls and gains, a DDS mixer's exact frequency, an FFT's bins, a matrix product's work.

Frequencies are at the rate the taps run at: "SamplingRate" times the interpolation factor, or
cycles per sample (0 to 0.5) when the instance gives no rate, as the page draws them.
"""
from __future__ import annotations

import math
from dataclasses import dataclass

from ._instance import ArgumentError, Instance
from ._reading import Reading

TWO_TO_32 = 2**32


def grid_size(n: int) -> int:
    """The page's grid: 512 points over the whole circle, doubled until at least 8 per tap."""
    size = 512
    while size < 8 * n:
        size *= 2
    return size


@dataclass(frozen=True)
class FirSetting:
    taps: "object"  # numpy array, the whole impulse response
    shift: int | None
    interpolate: int
    decimate: int
    tap_rate: float  # 1 without a rate
    input_rate: float
    output_rate: float
    normalised: bool


def fir_setting(instance: Instance) -> FirSetting:
    """The taps and rates of a FIR instance, every value as the block reads it (the page's)."""
    return setting_of(Reading(instance))


def setting_of(read: Reading) -> FirSetting:
    """The taps and rates of a FIR block's reading (see fir_setting)."""
    import numpy as np

    if read.family != "fir":
        raise ArgumentError(f"{read.class_name} is not a FIR block: it has no taps")
    read.known()
    if not read.coefficients:
        why = ("is not given" if not read.given("Coeffs")
               else "lists no coefficient" if read.coefficients == []
               else "is not a brace list of coefficients the block reads")
        raise ArgumentError(f'"Coeffs" {why}: there is no response')
    taps = read.taps if read.taps is not None else read.coefficients
    interpolate = read.value("InterpolateFactor")
    decimate = read.value("DecimateFactor")
    interpolate = 1 if interpolate is None else interpolate
    decimate = 1 if decimate is None else decimate
    rate = read.value("SamplingRate") if read.given("SamplingRate") else None
    normalised = rate is None or rate <= 0 or interpolate <= 0 or decimate <= 0
    input_rate = 1 / interpolate if normalised else float(rate)
    tap_rate = 1.0 if normalised else float(rate) * interpolate
    return FirSetting(np.array(taps, dtype=float), read.value("Shift"), interpolate, decimate,
                      tap_rate, input_rate, input_rate * interpolate / decimate, normalised)


def response(instance: Instance, n: int | None = None):
    """Frequencies and complex response of a FIR instance's taps (see Instance.response)."""
    return response_of(fir_setting(instance), n)


def response_of(setting: FirSetting, n: int | None = None):
    """Frequencies and complex response of the taps of a FIR setting (see response)."""
    import numpy as np
    from scipy import signal

    if n is None:
        size = grid_size(len(setting.taps))
        cycles = np.arange(size // 2 + 1) / size
    else:
        if isinstance(n, bool) or not isinstance(n, (int, np.integer)) or n < 2:
            raise ArgumentError(f"n must be an int ≥ 2, not {n!r}")
        cycles = np.linspace(0.0, 0.5, int(n))
    scale = 2.0**setting.shift if setting.shift is not None else 1.0
    _, h = signal.freqz(setting.taps / scale, worN=2 * np.pi * cycles)
    return cycles * setting.tap_rate, h


class _Magnitude:
    """|H| of unit-peak taps on a grid four times the page's, refined where a figure needs it."""

    def __init__(self, taps):
        import numpy as np
        from scipy import signal

        self.np = np
        self.unit = taps / np.max(np.abs(taps))
        self.n = len(taps)
        self.size = 4 * grid_size(self.n)
        self.f = np.arange(self.size // 2 + 1) / self.size
        _, response = signal.freqz(self.unit, worN=self.size, whole=True)
        self.fine = np.abs(response[: self.size // 2 + 1])
        top = int(np.argmax(self.fine))
        self.peak_index = top
        self.peak = max(self.fine[top], -self.extremum(top, -1)[1])
        self.level = 20 * np.log10(np.maximum(self.fine / self.peak, 1e-300))

    def at(self, f: float) -> float:
        np = self.np
        return float(abs(np.dot(self.unit, np.exp(-2j * np.pi * f * np.arange(self.n)))))

    def extremum(self, i: int, sign: int):
        """The minimum (sign 1) or maximum (-1) of |H| between fine points i - 1 and i + 1."""
        from scipy import optimize

        step = 1.0 / self.size
        bounds = (-1.0 if i > 0 else 0.0, 1.0 if i < len(self.f) - 1 else 0.0)
        found = optimize.minimize_scalar(lambda t: sign * self.at(self.f[i] + t * step),
                                         bounds=bounds, method="bounded",
                                         options={"xatol": 1e-9})
        return float(self.f[i] + found.x * step), float(found.fun)

    def edge(self, drop: float, direction: int) -> float | None:
        from scipy import optimize

        i = self.peak_index + direction
        while 0 <= i < len(self.level):
            if self.level[i] < -drop:
                a, b = sorted((self.f[i - direction], self.f[i]))
                def below(x: float) -> float:
                    return 20 * math.log10(max(self.at(x) / self.peak, 1e-300)) + drop

                return float(optimize.brentq(below, a, b, xtol=1e-9 / self.size))
            i += direction
        return None

    def first_null(self, upper: float | None) -> float | None:
        if upper is None:
            return None
        m = self.level
        for i in range(max(1, math.ceil(upper * self.size)), len(m)):
            after = m[i + 1] if i + 1 < len(m) else m[i - 1]
            if m[i] <= m[i - 1] and (m[i] < after or i == len(m) - 1):
                return self.extremum(i, 1)[0] if i < len(m) - 1 else 0.5
        return None

    def highest_from(self, f: float) -> float | None:
        """The highest |H| / peak from frequency f to the Nyquist frequency."""
        np = self.np
        first = math.ceil(f * self.size)
        if first >= len(self.fine) - 1:
            return None
        rest = self.fine[first:]
        candidates = first + np.flatnonzero(rest >= np.max(rest) * (1 - 1e-3))
        best = float(np.max(rest))
        for i in candidates[:64]:
            best = max(best, -self.extremum(int(i), -1)[1] if i > first else best)
        return best / self.peak

    def ripple_db(self, until: float) -> float:
        np = self.np
        band = self.level[: int(math.floor(until * self.size)) + 1]
        return float(np.max(band) - np.min(band))


def _db(ratio: float | None) -> float | None:
    if ratio is None:
        return None
    return 20 * math.log10(ratio) if ratio > 0 else -math.inf


def fir_figures(setting: FirSetting, passband: float | None, stopband: float | None) -> dict:
    import numpy as np

    taps = setting.taps
    unity = setting.interpolate * 2.0**setting.shift if setting.shift is not None else None
    total, absolute = float(np.sum(taps)), float(np.sum(np.abs(taps)))
    figures: dict = {
        "kind": "fir", "taps": len(taps), "tap_rate": setting.tap_rate,
        "normalised": setting.normalised,
        "dc_gain": total / unity if unity else None,
        "dc_gain_db": _db(total / unity) if unity else None,
        "worst_case_gain": absolute / unity if unity else None,
        "worst_case_gain_db": _db(absolute / unity) if unity else None,
        "growth_bits": math.log2(absolute / unity) if unity and absolute > 0 else None,
        "sum": total, "absolute_sum": absolute,
    }
    symmetric = np.max(np.abs(taps - taps[::-1])) <= 1e-12 * np.max(np.abs(taps))
    antisymmetric = np.max(np.abs(taps + taps[::-1])) <= 1e-12 * np.max(np.abs(taps))
    if symmetric or antisymmetric:
        figures["group_delay"] = (len(taps) - 1) / 2
    else:
        centre = float(np.sum(np.arange(len(taps)) * taps))
        figures["group_delay"] = centre / total if total else None
    if np.count_nonzero(taps) <= 1:
        figures.update({"minus3db": (None, None), "minus6db": (None, None), "first_null": None,
                        "stopband_attenuation_db": None})
        return figures
    magnitude = _Magnitude(taps)
    scale = setting.tap_rate
    edge = lambda drop, side: None if (e := magnitude.edge(drop, side)) is None else e * scale
    figures["minus3db"] = (edge(3, -1), edge(3, 1))
    figures["minus6db"] = (edge(6, -1), edge(6, 1))
    null = magnitude.first_null(magnitude.edge(6, 1))
    figures["first_null"] = None if null is None else null * scale
    rest = None if null is None else magnitude.highest_from(null)
    figures["stopband_attenuation_db"] = None if rest is None else -_db(rest)
    if passband is not None:
        figures["passband_ripple_db"] = magnitude.ripple_db(_cycles(passband, scale))
    if stopband is not None:
        highest = magnitude.highest_from(_cycles(stopband, scale))
        figures["stopband_edge_attenuation_db"] = None if highest is None else -_db(highest)
    return figures


def _cycles(edge: float, scale: float) -> float:
    cycles = float(edge) / scale
    if not 0 <= cycles <= 0.5:
        raise ArgumentError(f"a band edge of {edge} is outside 0 to the Nyquist frequency "
                            f"({0.5 * scale})")
    return cycles


def dds_figures(read: Reading) -> dict:
    increment = (read.value("phaseIncr") or 0) % TWO_TO_32
    signed = increment - TWO_TO_32 if increment > 2**31 else increment
    rate = read.value("SamplingRate") if read.given("SamplingRate") else None
    normalised = rate is None or rate <= 0
    scale = 1 if normalised else rate
    return {"kind": "dds", "normalised": normalised, "frequency": signed / TWO_TO_32 * scale,
            "resolution": scale / TWO_TO_32,
            "period_samples": 1 if increment == 0 else TWO_TO_32 // math.gcd(increment, TWO_TO_32)}


def figures(instance: Instance, passband: float | None = None,
            stopband: float | None = None) -> dict:
    """The figures the page shows for the instance's kind (see Instance.figures)."""
    read = Reading(instance)
    if read.family == "fir":
        return fir_figures(setting_of(read), passband, stopband)
    if passband is not None or stopband is not None:
        raise ArgumentError("band edges are for FIR blocks")
    read.known()
    if read.family == "dds":
        return dds_figures(read)
    if read.family == "fft":
        size = read.value("PointSize")
        # The stream FFT takes no "SamplingRate": its starting value says nothing of the
        # input's rate.
        rate = None if read.value("InterfaceType") == "stream" else read.value("SamplingRate")
        if not size or size <= 0:
            raise ArgumentError(f'a "PointSize" of {size!r} gives no transform')
        normalised = rate is None or rate <= 0
        return {"kind": "fft", "point_size": size, "normalised": normalised,
                "bin_spacing": (1 if normalised else rate) / size,
                "processing_gain_db": 10 * math.log10(size)}
    dims = [read.value(name) for name in ("DimA", "DimAB", "DimB")]
    if not all(d is not None and d > 0 for d in dims):
        raise ArgumentError(f"the sizes {dims} (DimA, DimAB, DimB) give no product")
    return {"kind": "gemm", "macs": dims[0] * dims[1] * dims[2], "outputs": dims[0] * dims[2]}
