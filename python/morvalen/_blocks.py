# SPDX-License-Identifier: Apache-2.0
"""The blocks the plug-in holds and what each reads, from the tool's own tables."""
from __future__ import annotations

import functools
from dataclasses import dataclass

from . import _morvalen
from ._instance import ArgumentError


@dataclass(frozen=True)
class BlockInfo:
    """A block class: its fully qualified name, its family and its entry point."""

    class_name: str
    family: str
    entry_point: str


@dataclass(frozen=True)
class Parameter:
    """A parameter a block reads: its name, its list ("tmpl_params" or "ctor_params"), how its
    value is read (`kind`), its starting value as --describe shows it (`default`, "none" when
    it is dropped), what its value means, and what the block fixes of what it sets (`fixed`)."""

    name: str
    list: str
    kind: str
    default: str
    meaning: str
    fixed: str
    sets: tuple[str, ...]
    codes: tuple[int, ...]
    when: str


@dataclass(frozen=True)
class Block(BlockInfo):
    """A block class with what it reads; str() of it is the text of --describe."""

    design_type: str
    parameters: tuple[Parameter, ...]
    fixed_members: tuple[tuple[str, str], ...]
    text: str
    members: tuple[tuple[str, str], ...] = ()

    def __str__(self) -> str:
        return self.text

    def parameter(self, name: str) -> Parameter:
        """The parameter called `name`; ArgumentError (with the closest names) when none is."""
        for parameter in self.parameters:
            if parameter.name == name:
                return parameter
        close = _morvalen.closest_names(name, list(dict.fromkeys(p.name for p in self.parameters)))
        hint = f'; did you mean {" or ".join(repr(c) for c in close)}?' if close else (
            "; it takes " + ", ".join(f'"{p.name}"' for p in self.parameters))
        raise ArgumentError(f'{self.class_name} takes no parameter "{name}"{hint}')

    def fixes(self, member: str) -> str | None:
        """The value (JSON text) the block fixes a "Design-Spec" member at, or None."""
        return dict(self.fixed_members).get(member)

    def takes(self, name: str) -> bool:
        """Whether the block reads a parameter called `name`."""
        return any(p.name == name for p in self.parameters)

    def member(self, name: str) -> str | None:
        """The "Design-Spec" member that carries parameter `name`'s value, or None."""
        return dict(self.members).get(name)

    def fixes_parameter(self, name: str) -> bool:
        """Whether the block fixes the member that carries parameter `name` (a factor it does
        not read)."""
        member = self.member(name)
        return member is not None and self.fixes(member) is not None

    def _repr_html_(self) -> str:
        from ._html import block_html

        return block_html(self)


def blocks() -> list[BlockInfo]:
    """Every block class the plug-in holds, in the order of its list."""
    return [BlockInfo(*row) for row in _morvalen.blocks()]


@functools.lru_cache(maxsize=None)
def describe(name: str) -> Block:
    """What block class `name` reads: the full class name or its last part ("FirSrSym").

    Raises ArgumentError (a ValueError) naming the closest classes for an unknown name.
    """
    if not isinstance(name, str):
        raise ArgumentError(f"a class name is a str, not {type(name).__name__}")
    found = _morvalen.describe(name)
    parameters = tuple(
        Parameter(p["name"], table["list"], p["kind"], p["default"], p["meaning"], p["fixed"],
                  tuple(p["sets"]), tuple(p["codes"]), table["when"])
        for table in found["lists"] for p in table["params"])
    return Block(found["class_name"], found["family"], found["entry_point"], found["design_type"],
                 parameters, tuple(found["fixed"]), found["text"], tuple(found["members"]))


def parameter_list(class_name: str | None, name: str) -> str:
    """The list a block reads parameter `name` from; ArgumentError when it reads none of that
    name."""
    if class_name is None:
        raise ArgumentError('the instance has no "class_name": its parameters are not known')
    return describe(class_name).parameter(name).list
