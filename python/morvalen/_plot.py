# SPDX-License-Identifier: Apache-2.0
"""A FIR block's response drawn with matplotlib, as the report page draws it."""
from __future__ import annotations

from ._figures import fir_setting, response_of
from ._instance import Instance


def plot(instance: Instance):
    """Magnitude (dB re its peak) with the Nyquist marks, impulse and step responses."""
    import numpy as np
    from matplotlib.figure import Figure

    setting = fir_setting(instance)
    frequency, h = response_of(setting)
    magnitude = np.abs(h)
    db = 20 * np.log10(np.maximum(magnitude / np.max(magnitude), 1e-6))
    figure = Figure(figsize=(9, 6.5), layout="constrained")
    grid = figure.add_gridspec(2, 2)
    top = figure.add_subplot(grid[0, :])
    left, right = figure.add_subplot(grid[1, 0]), figure.add_subplot(grid[1, 1])
    unit = "cycles per sample" if setting.normalised else "Hz"
    top.plot(frequency, db, color="C0")
    top.set(title=f"{instance.name}: magnitude", xlabel=f"frequency ({unit})", ylabel="dB re peak",
            ylim=(max(-120, float(np.min(db)) - 5), 5), xlim=(0, frequency[-1]))
    marks = {"input Nyquist": setting.input_rate / 2, "output Nyquist": setting.output_rate / 2}
    for i, (label, at) in enumerate(sorted(marks.items(), key=lambda m: m[1])):
        if at <= frequency[-1] * (1 + 1e-12):
            top.axvline(at, color=f"C{i + 1}", linestyle="--", label=f"{label} ({at:g})")
    if top.get_legend_handles_labels()[0]:
        top.legend(loc="upper right")
    top.grid(True, alpha=0.3)
    n = np.arange(len(setting.taps))
    left.stem(n, setting.taps)
    left.set(title="impulse response", xlabel="tap")
    right.step(n, np.cumsum(setting.taps), where="post")
    right.set(title="step response", xlabel="sample")
    return figure
