# SPDX-License-Identifier: Apache-2.0
"""morvalen: design the parameters of morvalen-ip blocks in Python and synthesise them.

The same plug-in, reading rules, workers, cache and report page as the command-line host
morvalen-synth::

    import morvalen
    lowpass = morvalen.fir("FirSrSym", taps, name="top::rx::lp0", sampling_rate=61_440_000)
    print(morvalen.check(lowpass).warnings)
    results = morvalen.synthesise([lowpass], directory="work")
    morvalen.report(results, "work/report.html")
"""
from ._morvalen import __version__
from ._blocks import Block, BlockInfo, Parameter, blocks, describe
from ._instance import ArgumentError, Instance, load
from ._fir import Quantisation, dds, fir
from ._results import Diagnostic, Result, Verdict, check, report, synthesise

__all__ = [
    "ArgumentError", "Block", "BlockInfo", "Diagnostic", "Instance", "Parameter", "Quantisation",
    "Result", "Verdict", "__version__", "blocks", "check", "dds", "describe", "fir", "load",
    "report", "synthesise",
]
