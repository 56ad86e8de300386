# SPDX-License-Identifier: Apache-2.0
"""The check and the synthesis of instances, on the command line's own run, and its page."""
from __future__ import annotations

import os
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Iterable, Sequence

from . import _morvalen
from ._instance import ArgumentError, Instance, no_collection, run_input


@dataclass(frozen=True)
class Diagnostic:
    """A warning about a description: where (`path`, as ``ctor_params[0] "Coeffs"``), a stable
    `code` (the one the command line's --format json gives), and the tool's `message`."""

    path: str
    code: str
    message: str

    def __str__(self) -> str:
        return f"{self.path}: {self.message}" if self.path else self.message


class _Entry:
    __slots__ = ("_run", "_index", "_instance")

    def __init__(self, run, index: int, instance: Instance) -> None:
        self._run = run
        self._index = index
        self._instance = instance

    @property
    def reason(self) -> str | None:
        """Why it was not synthesised (or would not be), as the tool says it; None when it was."""
        return self._run.reason(self._index)

    @property
    def design_name(self) -> str | None:
        return self._run.design_name(self._index)

    @property
    def warnings(self) -> list[Diagnostic]:
        """What the blocks' reading rules quietly make of the description."""
        return [Diagnostic(*row) for row in self._run.warnings(self._index)]


class Verdict(_Entry):
    """What --check says of one instance: `ok` when the plug-in would hand the flow a design."""

    __slots__ = ()

    @property
    def ok(self) -> bool:
        return self._run.outcome(self._index) == "readable"

    @property
    def instance(self) -> Instance:
        return self._instance

    def __bool__(self) -> bool:
        return self.ok

    def __repr__(self) -> str:
        return f"Verdict(ok={self.ok}, design_name={self.design_name!r}, reason={self.reason!r})"

    def _repr_html_(self) -> str:
        from ._html import entry_html

        return entry_html(self, "readable" if self.ok else "unreadable")


class Result(_Entry):
    """What came of synthesising one instance."""

    __slots__ = ()

    @property
    def outcome(self) -> str:
        """"synthesised", "refused" (the plug-in's reader refused it) or "failed"."""
        return self._run.outcome(self._index)

    @property
    def ok(self) -> bool:
        return self.outcome == "synthesised"

    @property
    def design_files(self) -> list[Path]:
        """The files the flow was seen to write, below the folder it worked in."""
        folder = Path(self._run.directory)
        return [folder / name for name in self._run.design_files(self._index)]

    @property
    def log(self) -> str:
        """What the flow printed while it synthesised the instance."""
        name = self._run.log_file(self._index)
        if not name:
            return ""
        try:
            return (Path(self._run.directory) / name).read_text(errors="replace")
        except FileNotFoundError:
            return ""

    @property
    def seconds(self) -> float:
        return self._run.seconds(self._index)

    @property
    def cached(self) -> bool:
        """Whether the result came from the cache (no flow was called)."""
        return self._run.cached(self._index)

    @property
    def instance(self) -> Instance:
        """The description, with its "synth_info" when it was synthesised."""
        if not self.ok:
            return self._instance
        return Instance._of_text(self._run.written_text(self._index))

    def __repr__(self) -> str:
        return (f"Result(outcome={self.outcome!r}, design_name={self.design_name!r}, "
                f"reason={self.reason!r})")

    def _repr_html_(self) -> str:
        from ._html import entry_html

        return entry_html(self, self.outcome)


def _instances(x: Any) -> tuple[list[Instance], bool]:
    if isinstance(x, Instance):
        return [x], True
    if isinstance(x, (dict, str)):
        return [Instance(x)], True
    try:
        items = list(x)
    except TypeError:
        raise ArgumentError("expected an Instance or a list of them, "
                            f"not {type(x).__name__}") from None
    return [i if isinstance(i, Instance) else Instance(i) for i in items], False


def check(x: "Instance | Iterable[Instance]", *, strict: bool = False,
          plugin: "str | os.PathLike[str] | None" = None) -> "Verdict | list[Verdict]":
    """Whether the plug-in would hand the flow a design for each instance, as --check says.

    Reads with the blocks' own tables compiled into the package; loads no plug-in (`plugin`,
    when given, must be a file, for the same settings as synthesise). `strict`: an instance
    with a warning is not ok. Answers a Verdict for an instance, a list for a list.
    Raises ArgumentError for what the command line refuses before any work (a description
    without a known "class_name", two instances with one design name).
    """
    instances, single = _instances(x)
    if plugin is not None and not os.path.isfile(plugin):
        raise ArgumentError(f"no plug-in file {os.fspath(plugin)!r}")
    run = _morvalen.check(*run_input(instances), bool(strict))
    with no_collection():
        verdicts = [Verdict(run, i, inst) for i, inst in enumerate(instances)]
    return verdicts[0] if single else verdicts


def _progress_bar(total: int, progress: Any) -> tuple[Callable | None, Any]:
    if progress is False or total == 0:
        return None, None
    if callable(progress) and progress is not True:
        return progress, None
    interactive = "ipykernel" in sys.modules or sys.stderr.isatty()
    if progress is None and not interactive:
        return None, None
    try:
        from tqdm.auto import tqdm
    except ImportError:
        return None, None
    bar = tqdm(total=total, unit="instance")
    return (lambda done, _total, failed: bar.update(done - bar.n)), bar


def _memory_bytes(memory: Any) -> int | None:
    """`memory` in bytes: an int above 0, or a size text as --memory takes it ("16G")."""
    if memory is None:
        return None
    if isinstance(memory, str):
        return _morvalen.memory_size(memory)
    if isinstance(memory, bool) or not isinstance(memory, int) or not 0 < memory < 2**64:
        raise ArgumentError('memory must be a number of bytes above 0 or a size text as "16G", '
                            f"not {memory!r}")
    return memory


def synthesise(instances: "Instance | Iterable[Instance]", *, jobs: int | None = None,
               cache: "str | os.PathLike[str] | None" = None, timeout: float | None = None,
               directory: "str | os.PathLike[str] | None" = None, strict: bool = False,
               progress: Any = None, plugin: "str | os.PathLike[str] | None" = None,
               memory: "int | str | None" = None,
               log: "str | os.PathLike[str] | None" = None) -> list[Result]:
    """Synthesises every instance as morvalen-synth does, one Result each, in input order.

    Same workers (`jobs` at once, one per processor by default), `timeout` (seconds, per
    instance), `cache` folder and design files as the command line with the same settings;
    `directory` is the folder the flow works in (-C; the current folder by default), `plugin`
    the plug-in file (--plugin; the one installed with the package by default). `memory` is
    --memory: a block starts only while the blocks running are expected to take at most that
    many bytes together (an int, or a size text as "16G": powers of 1024), each as much as its
    last synthesis took; one block always runs; by default the memory available when the run
    starts. `log` is --log: a file to which a line of JSON is appended with the run's settings,
    then one for each instance (its names, start, end, seconds, peak memory, worker, outcome).
    A refusal or a
    failed flow is a result, not an exception. Ctrl-C stops every worker, then raises
    KeyboardInterrupt. `progress`: a bar (tqdm) in a notebook or a terminal when None, none
    when False, or a function called with (done, total, failed).
    """
    items, _ = _instances(instances)
    if jobs is not None and (isinstance(jobs, bool) or not isinstance(jobs, int)
                             or not 1 <= jobs <= 256):
        raise ArgumentError(f"jobs must be an int from 1 to 256, not {jobs!r}")
    if timeout is not None and not (isinstance(timeout, (int, float)) and 0 < timeout < 1e9):
        raise ArgumentError(f"timeout must be a positive number of seconds, not {timeout!r}")
    memory_bytes = _memory_bytes(memory)
    if directory is not None and not os.path.isdir(directory):
        raise ArgumentError(f"no folder {os.fspath(directory)!r} for the flow to work in")
    tick, bar = _progress_bar(len(items), progress)
    try:
        run = _morvalen.synthesise(*run_input(items), jobs,
                                   None if cache is None else os.fspath(cache),
                                   None if timeout is None else float(timeout),
                                   None if directory is None else os.fspath(directory),
                                   bool(strict),
                                   None if plugin is None else os.fspath(plugin), memory_bytes,
                                   None if log is None else os.fspath(log), tick)
    finally:
        if bar is not None:
            bar.close()
    with no_collection():
        return [Result(run, i, inst) for i, inst in enumerate(items)]


def report(results: "Sequence[Result | Verdict]", path: "str | os.PathLike[str]") -> Path:
    """Writes the page --report writes for `results` to `path`, and answers the path."""
    entries = list(results) if not isinstance(results, _Entry) else [results]
    if not entries or not all(isinstance(r, _Entry) for r in entries):
        raise ArgumentError("report takes the results of synthesise() or the verdicts of check()")
    _morvalen.report([(r._run, r._index) for r in entries], os.fspath(path))
    return Path(path)
