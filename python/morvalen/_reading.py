# SPDX-License-Identifier: Apache-2.0
"""What the block library reads of an instance, as the report page is told it: each parameter's
value as the block reads it (its "Design-Spec" member), the entries its reader took, the
coefficients and the taps they stand for. No parameter text is read here."""
from __future__ import annotations

import json
from typing import Any

from . import _morvalen
from ._instance import ArgumentError, Instance


class Reading:
    """One instance as its block reads it; `reason` is why the block would refuse it (then no
    value is known), None when it reads correctly."""

    __slots__ = ("class_name", "family", "reason", "_members", "_design", "_given",
                 "coefficients", "taps")

    def __init__(self, instance: Instance) -> None:
        found = _morvalen.instance_reading(instance.to_json())
        if found is None:
            _no_block(instance.class_name)
        self.class_name, facts_text, reading_text, readable, text = found
        facts, reading = json.loads(facts_text), json.loads(reading_text)
        self.family: str = facts["family"]
        self._members: dict[str, str] = facts["members"]
        self._design: dict[str, Any] | None = reading.get("design_spec")
        self._given = {entry["name"] for entry in reading["read"]}
        self.reason: str | None = None if readable else text
        self.coefficients: list[float] | None = reading.get("coefficients")
        self.taps: list[float] | None = reading.get("taps")

    def given(self, name: str) -> bool:
        """Whether the description gives parameter `name` (the reader took an entry of it)."""
        return name in self._given

    def value(self, name: str) -> Any:
        """Parameter `name` as the block reads it (its starting value when not given), or None."""
        if self._design is None or name not in self._members:
            return None
        return self._design.get(self._members[name])

    def known(self) -> "Reading":
        """This reading, when the block reads the description; ArgumentError with why not
        otherwise."""
        if self.reason is not None:
            raise ArgumentError(f"{self.class_name} would refuse the description, "
                                f"so the values it would read are unknown: {self.reason}")
        return self


def _no_block(class_name: Any) -> None:
    from ._blocks import describe

    if class_name is None:
        raise ArgumentError('the instance has no "class_name": no block reads it')
    block = describe(class_name)  # the tool's did-you-mean for an unknown name
    raise ArgumentError(f'no block reads the class "{class_name}": '
                        f"its whole name is {block.class_name}")
