# SPDX-License-Identifier: Apache-2.0
"""Instances made from a design: FIR taps quantised to the coefficient type, a DDS tone."""
from __future__ import annotations

import json
import math
from dataclasses import dataclass
from fractions import Fraction
from typing import Any

import functools

from . import _morvalen
from ._blocks import Block, blocks, describe
from ._instance import ArgumentError, Instance, value_text

TWO_TO_32 = 2**32
LARGEST_SHIFT = 62
# The parameters `factor` gives, in its order, where the block reads them.
FACTOR_PARAMETERS = ("InterpolateFactor", "DecimateFactor")


@functools.lru_cache(maxsize=None)
def integer_coefficient_types() -> dict[str, tuple[int, int]]:
    """The integer coefficient types the blocks know, with the range of each."""
    return {name: (int(low), int(high))
            for name, integral, low, high in _morvalen.coefficient_types() if integral}


@dataclass(frozen=True)
class Quantisation:
    """What quantising float taps to integers scaled by 2^Shift cost.

    `shift`: the Shift used; `tap_error`: the largest |tap - quantised / 2^Shift|;
    `response_error_db`: the largest distance of the quantised response from the float one,
    in dB relative to the float response's peak (20·log10(max|Hq - H| / max|H|)).
    """

    shift: int
    tap_error: float
    response_error_db: float


def _rate_text(sampling_rate: Any, what: str = "sampling_rate") -> str:
    rate = float(sampling_rate)
    if not math.isfinite(rate) or rate <= 0:
        raise ArgumentError(f"{what} must be a positive number of samples per second, "
                            f"not {sampling_rate!r}")
    return str(int(rate)) if rate.is_integer() else repr(rate)


def _as_written(instance: Instance, numbers: dict[str, Any]) -> Instance:
    """`instance`, once its block reads it and each parameter of `numbers` as the number it was
    written from; ArgumentError with what the block makes of it otherwise."""
    from ._reading import Reading

    read = Reading(instance)
    if read.reason is not None:
        raise ArgumentError(f"{read.class_name} would refuse it: {read.reason}")
    for name, number in numbers.items():
        if read.value(name) != number:
            raise ArgumentError(f'{read.class_name} reads "{name}" {instance[name]!r} '
                                f"as {read.value(name)!r}, not {number!r}: "
                                "give a whole number within what the block reads")
    return instance


def _parameters(block: Block, given: dict[str, str]) -> dict[str, list[dict[str, str]]]:
    """The entries of each list, in the order of the block's tables."""
    lists: dict[str, list[dict[str, str]]] = {"tmpl_params": [], "ctor_params": []}
    for name in given:
        block.parameter(name)
    for parameter in block.parameters:
        listed = lists[parameter.list]
        if parameter.name in given and all(e["name"] != parameter.name for e in listed):
            lists[parameter.list].append({"name": parameter.name, "value": given[parameter.name]})
    return lists


def _description(block: Block, name: str, given: dict[str, str]) -> dict[str, Any]:
    """The description of instance `name` of the block with the given values."""
    return {"instance_name": name, "class_name": block.class_name, **_parameters(block, given)}


def _quantised(h, low: int, high: int, shift: int | None, coef_type: str):
    import numpy as np

    if shift is None:
        fitting = [s for s in range(LARGEST_SHIFT + 1)
                   if np.all((np.round(h * 2.0**s) >= low) & (np.round(h * 2.0**s) <= high))]
        if not fitting:
            raise ArgumentError(f"the taps do not fit {coef_type} ({low} to {high}) "
                                "with any Shift ≥ 0")
        shift = fitting[-1]
    elif not isinstance(shift, (int, np.integer)) or isinstance(shift, bool) or shift < 0:
        raise ArgumentError(f"shift must be an int ≥ 0 or None, not {shift!r}")
    q = np.round(h * 2.0 ** int(shift))
    if np.any(q < low) or np.any(q > high):
        raise ArgumentError(f"with Shift {shift} the taps do not fit {coef_type} ({low} to {high})")
    return q.astype(np.int64), int(shift)


def _quantisation(h, q, shift: int) -> Quantisation:
    import numpy as np
    from scipy import signal

    scaled = q / 2.0**shift
    size = 512
    while size < 8 * len(h):
        size *= 2
    _, wanted = signal.freqz(h, worN=size, whole=True)
    _, got = signal.freqz(scaled, worN=size, whole=True)
    peak = np.max(np.abs(wanted))
    error = np.max(np.abs(got - wanted))
    return Quantisation(shift, float(np.max(np.abs(scaled - h))),
                        float(20 * np.log10(error / peak)) if error > 0 and peak > 0 else -math.inf)


def _listed(q, block: Block, h, shift: int | None, places: list[int]):
    """The coefficients the block lists for the whole response `q` (h: the float taps), placed
    as the block places them (`places`: of each tap, its coefficient's place in the listing, or
    -1 for a zero the block puts back)."""
    import numpy as np

    n = len(q)
    if len(places) != n:
        raise ArgumentError(f'{block.class_name} reads "FirLength" as {len(places)} taps, '
                            f"and {n} taps are given")
    step = 0.5 / 2.0**shift if shift is not None else 0.5
    at = np.array(places)
    first = {}
    for i, place in enumerate(places):
        first.setdefault(place, i)
    first.pop(-1, None)
    mirrored = at >= 0
    origin = np.array([first[p] if p >= 0 else i for i, p in enumerate(places)])
    if np.any(mirrored) and np.max(np.abs(h - h[origin])) > step:
        raise ArgumentError(f"{block.class_name} is a symmetric block, "
                            "and these taps are not symmetric "
                            f"(largest |h[i] - h[N-1-i]| is {np.max(np.abs(h - h[::-1])):.3g})")
    if np.max(np.abs(h[~mirrored]), initial=0) > step:
        raise ArgumentError(f"{block.class_name} is a half-band block, "
                            "and these taps are not half-band: "
                            "every second tap from the centre must be zero "
                            "(within the quantisation step)")
    return [int(q[first[p]]) for p in range(len(first))]


def fir(class_name: str, taps: Any, *, name: str, coef_type: str = "int16",
        shift: int | None = None, data_type: str = "cint16",
        sampling_rate: float | None = None, factor: Any = None, **params: Any) -> Instance:
    """An instance of FIR block `class_name` (full or last part) with the filter's taps.

    Integer taps are taken as given. Float taps are quantised: a tap of 1.0 is 2^Shift, rounded
    to nearest (numpy.round); with ``shift=None``, the largest Shift for which every tap fits
    `coef_type`. A symmetric block is given the first half of the taps (after checking they are
    symmetric), a half-band block its non-zero taps and centre tap (after checking the others
    are zero within the quantisation step). "FirLength" is the whole length.

    `factor` is the block's rate-change factor: an int for a decimating or interpolating block,
    ``(interpolate, decimate)`` for a fractional or resampling one. `sampling_rate` is
    "SamplingRate", a whole number of samples per second. Other keyword arguments are
    parameters of the block by name. The result's ``.quantisation`` tells what quantising cost
    (None for integer taps).

    Raises ArgumentError (a ValueError) for taps that are not 1-D or not finite, taps that fit
    the coefficient type with no Shift ≥ 0, asymmetric taps for a symmetric block, taps that are
    not half-band for a half-band block, a sampling rate ≤ 0 and a parameter the block does
    not take.
    """
    import numpy as np

    block = describe(class_name)
    if block.family != "fir":
        raise ArgumentError(f"{block.class_name} is not a FIR block (its family is {block.family})")
    h = np.asarray(taps)
    if h.ndim != 1:
        raise ArgumentError(f"taps must be 1-D, not of shape {h.shape}")
    if h.size == 0:
        raise ArgumentError("no taps")
    if h.dtype.kind not in "iuf" and h.dtype != object:
        raise ArgumentError(f"taps must be numbers, not {h.dtype}")
    integer = h.dtype.kind in "iu" or (h.dtype == object and all(isinstance(v, int) for v in h))
    h = h.astype(float) if not integer else h.astype(np.int64)
    if not integer and not np.all(np.isfinite(h)):
        raise ArgumentError("taps must be finite: they hold NaN or infinity")
    ranges = integer_coefficient_types()
    if coef_type not in ranges:
        raise ArgumentError(f"coef_type must be one of {', '.join(ranges)}, not {coef_type!r}")
    low, high = ranges[coef_type]
    quantisation = None
    if integer:
        q, wanted = h, h.astype(float)
    else:
        q, shift = _quantised(h, low, high, shift, coef_type)
        wanted = h
        quantisation = _quantisation(h, q, shift)
    given = {"DataType": data_type, "CoefType": coef_type, "FirLength": str(len(q))}
    if shift is not None:
        given["Shift"] = str(int(shift))
    given.update(_factors(block, factor))
    if sampling_rate is not None:
        given["SamplingRate"] = _rate_text(sampling_rate)
    given.update({key: value_text(value) for key, value in params.items()})
    description = _description(block, name, given)
    # How the block lists these taps, as it reads the rest of the description.
    places = _morvalen.tap_places(json.dumps(description))
    given["Coeffs"] = value_text(_listed(q, block, wanted, shift, places))
    instance = Instance(_description(block, name, given))
    numbers = {"FirLength": len(q), **({} if shift is None else {"Shift": int(shift)}),
               **{p: int(v) for p, v in _factors(block, factor).items()}}
    if sampling_rate is not None:
        numbers["SamplingRate"] = float(sampling_rate)
    instance = _as_written(instance, {k: v for k, v in numbers.items() if k not in params})
    instance.quantisation = quantisation
    return instance


def _factors(block: Block, factor: Any) -> dict[str, str]:
    reads = [p for p in FACTOR_PARAMETERS if block.takes(p) and not block.fixes_parameter(p)]
    if factor is None:
        return {}
    values = list(factor) if isinstance(factor, (tuple, list)) else [factor]
    if len(values) != len(reads):
        wants = {0: "no factor (it fixes its rates)",
                 1: f"one factor ({reads[0] if reads else ''})",
                 2: "two factors, (interpolate, decimate)"}[len(reads)]
        raise ArgumentError(f"{block.class_name} takes {wants}, not {factor!r}")
    for value in values:
        if isinstance(value, bool) or not float(value).is_integer() or int(value) < 1:
            raise ArgumentError(f"a rate-change factor is an int ≥ 1, not {value!r}")
    return {name: str(int(value)) for name, value in zip(reads, values)}


def _dds_block() -> Block:
    """The DDS mixer: the block of the "dds" family."""
    [mixer] = [b for b in blocks() if b.family == "dds"]
    return describe(mixer.class_name)


def dds(*, name: str, frequency: float, sampling_rate: float, **params: Any) -> Instance:
    """A DDS mixer instance whose tone is nearest `frequency` at `sampling_rate`.

    "phaseIncr" is round(frequency / sampling_rate × 2^32), written in the block's signed 32-bit
    range (+sampling_rate/2 as -2^31, which has the same bits). The result's ``.frequency`` is
    the exact frequency it gives, ``.frequency_error`` its distance from `frequency`. Other
    keyword arguments are parameters of the block by name.

    Raises ArgumentError for a sampling rate ≤ 0 or not whole, a frequency beyond half the
    sampling rate, and a parameter the block does not take.
    """
    rate_text = _rate_text(sampling_rate)
    rate = Fraction(rate_text)
    try:
        asked = Fraction(frequency)
    except (TypeError, ValueError, OverflowError):
        raise ArgumentError(f"frequency must be a finite number, not {frequency!r}") from None
    if abs(asked) > rate / 2:
        raise ArgumentError(f"frequency {frequency} is beyond half the sampling rate "
                            f"({float(rate / 2)})")
    increment = round(asked / rate * TWO_TO_32)
    written = increment - TWO_TO_32 if increment >= 2**31 else increment
    block = _dds_block()
    given = {"SamplingRate": rate_text, "phaseIncr": str(written)}
    given.update({key: value_text(value) for key, value in params.items()})
    instance = Instance(_description(block, name, given))
    _as_written(instance, {"SamplingRate": float(rate)} if "SamplingRate" not in params else {})
    exact = Fraction(increment, TWO_TO_32) * rate
    instance.frequency = float(exact)
    instance.frequency_error = float(exact - asked)
    return instance
