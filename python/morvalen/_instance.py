# SPDX-License-Identifier: Apache-2.0
"""Instance descriptions: what the design tool hands the plug-in, one JSON object each."""
from __future__ import annotations

import contextlib
import copy
import gc
import json
import math
import os
from typing import Any, Iterator

from . import _morvalen

ArgumentError = _morvalen.ArgumentError
ArgumentError.__module__ = "morvalen"
ArgumentError.__doc__ = ("A wrong argument: nothing was checked, synthesised or written "
                         "(a ValueError).")

LISTS = ("tmpl_params", "ctor_params")


def value_text(value: Any) -> str:
    """The text the host writes for a parameter's value: "63", "{-12, -1, 18}"."""
    if isinstance(value, str):
        return value
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, (list, tuple)) or hasattr(value, "__array__"):
        import numpy as np

        array = np.asarray(value)
        if array.ndim == 0:
            return value_text(array.item())
        if array.ndim != 1:
            raise ArgumentError(f"a list of values must be 1-D, not of shape {array.shape}")
        return "{" + ", ".join(value_text(v.item()) for v in array) + "}"
    if isinstance(value, int) or (hasattr(value, "dtype")
                                  and getattr(value.dtype, "kind", "") in "iu"):
        return str(int(value))
    if isinstance(value, float) or hasattr(value, "dtype"):
        number = float(value)
        if not math.isfinite(number):
            raise ArgumentError(f"a value must be finite, not {number}")
        return str(int(number)) if number.is_integer() else repr(number)
    raise ArgumentError("a value must be an int, a float, a str or a 1-D array, "
                        f"not {type(value).__name__}")


class Instance:
    """One block instance's description, as the design tool hands it to the plug-in.

    Made from a dict or a JSON text (``Instance({"class_name": ..., ...})``), by
    :func:`morvalen.load`, :func:`morvalen.fir` or :func:`morvalen.dds`. ``inst["FirLength"]``
    reads the value text of the entry of that name (the last one counts, as the blocks read
    them); assigning an int, a float, a str or a 1-D array writes the text the host writes.
    """

    __slots__ = ("_text", "_data", "_file", "_index", "quantisation", "frequency",
                 "frequency_error")

    def __init__(self, description: "dict | str | Instance") -> None:
        self._text: str | None = None
        self._file = None
        self._index = 0
        self.quantisation = None
        self.frequency = None
        self.frequency_error = None
        if isinstance(description, Instance):
            self._data = copy.deepcopy(description._object())
            self._text = description.to_json()
            return
        if isinstance(description, (str, bytes)):
            text = description.decode() if isinstance(description, bytes) else description
            try:
                data = json.loads(text)
            except json.JSONDecodeError as error:
                raise ArgumentError(f"not a JSON text: {error}") from None
            self._text = text
        elif isinstance(description, dict):
            try:
                data = json.loads(json.dumps(description, allow_nan=False))
            except (TypeError, ValueError) as error:
                raise ArgumentError(f"the description is not JSON: {error}") from None
        else:
            raise ArgumentError("an instance is made from a dict or a JSON text, "
                                f"not {type(description).__name__}")
        if not isinstance(data, dict):
            raise ArgumentError("an instance description is a JSON object")
        self._data = data

    @classmethod
    def _of_text(cls, text: str | None, file=None, index: int = 0) -> "Instance":
        instance = cls.__new__(cls)
        instance._text = text
        instance._data = None
        instance._file = file  # the file it was read from, while unchanged: its text is there
        instance._index = index
        instance.quantisation = instance.frequency = instance.frequency_error = None
        return instance

    def _object(self) -> dict:
        if self._data is None:
            self._data = json.loads(self.to_json())
        return self._data

    @property
    def name(self) -> str | None:
        """The "instance_name"."""
        return self._object().get("instance_name")

    @property
    def class_name(self) -> str | None:
        """The "class_name"."""
        return self._object().get("class_name")

    def _entries(self) -> Iterator[dict]:
        for list_name in LISTS:
            entries = self._object().get(list_name)
            if isinstance(entries, list):
                yield from (e for e in entries if isinstance(e, dict))

    def __getitem__(self, name: str) -> str:
        found = None
        for entry in self._entries():
            if entry.get("name") == name:
                found = entry
        if found is None:
            raise KeyError(name)
        return found.get("value")

    def get(self, name: str, default: Any = None) -> Any:
        """The value text of parameter `name`, or `default` when none is given."""
        try:
            return self[name]
        except KeyError:
            return default

    def __contains__(self, name: object) -> bool:
        return any(entry.get("name") == name for entry in self._entries())

    def __setitem__(self, name: str, value: Any) -> None:
        from ._blocks import parameter_list

        text = value_text(value)
        list_name = parameter_list(self.class_name, name)
        data = self._object()
        entries = data.setdefault(list_name, [])
        if not isinstance(entries, list):
            raise ArgumentError(f'"{list_name}" is not a list of entries')
        for entry in reversed(entries):
            if isinstance(entry, dict) and entry.get("name") == name:
                entry["value"] = text
                break
        else:
            entries.append({"name": name, "value": text})
        self._text = None
        self._file = None

    def to_dict(self) -> dict:
        """The description as a dict (a copy)."""
        return copy.deepcopy(self._object())

    def to_json(self, indent: int | None = 2) -> str:
        """The description as a JSON text: as given, unless it was changed."""
        if self._text is None and self._file is not None:
            self._text = self._file.text(self._index)
        if self._text is not None:
            return self._text
        return json.dumps(self._object(), indent=indent, ensure_ascii=False)

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Instance) and self._object() == other._object()

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return f"Instance(name={self.name!r}, class_name={self.class_name!r})"

    def response(self, n: int | None = None):
        """Frequencies and complex response of a FIR block's taps, as numpy arrays.

        The frequencies are at the rate the taps run at: in the units of "SamplingRate" times
        the interpolation factor, or in cycles per sample when no rate is given; `n` points
        from 0 to the Nyquist frequency (the report page's grid when None). The response is of
        the taps divided by 2^Shift. Every value is the one the block reads (a parameter not
        given: its starting value), as on the report page; ArgumentError when the block would
        refuse the description.
        """
        from ._figures import response

        return response(self, n)

    def figures(self, passband: float | None = None, stopband: float | None = None):
        """The figures the report page shows for this instance's kind, as a dict.

        FIR: DC gain, worst-case gain, growth bits, -3 dB and -6 dB edges, first null, stopband
        attenuation, group delay; with `passband` and `stopband` edges (in the units of
        response()'s frequencies), the passband ripple and the attenuation from the stopband
        edge. DDS: exact frequency, resolution, period. FFT: bin spacing, processing gain. GEMM:
        multiply-accumulates.
        """
        from ._figures import figures

        return figures(self, passband, stopband)

    def plot(self):
        """A matplotlib figure of a FIR block: magnitude with the Nyquist marks, impulse, step."""
        from ._plot import plot

        return plot(self)

    def _repr_html_(self) -> str:
        from ._html import instance_html

        return instance_html(self)


def load(path: "str | os.PathLike[str]") -> list[Instance]:
    """The instances of a file, in order, read as the command line reads its FILEs.

    Raises ArgumentError with the tool's message when the file cannot be read, is not UTF-8
    JSON, or holds a value that is not an instance description (a JSON object).
    """
    file = _morvalen.read_file(os.fspath(path))
    with no_collection():
        return [Instance._of_text(None, file, i) for i in range(len(file))]


@contextlib.contextmanager
def no_collection():
    """While alive, no garbage collection: a list of many new objects, none in a cycle, is made
    without the collector walking them again and again."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()


def run_input(instances: "list[Instance]"):
    """What the run is given: the file they were read from, when they are all of its instances,
    in order and unchanged (read once, as the command line reads it); else their texts."""
    file = instances[0]._file if instances else None
    if file is not None and len(instances) == len(file) and all(
            i._file is file and i._index == n for n, i in enumerate(instances)):
        return file, []
    return None, [i.to_json() for i in instances]
