# SPDX-License-Identifier: Apache-2.0
"""How a notebook shows an instance, a block, a verdict and a result: the facts and warnings."""
from __future__ import annotations

from html import escape


def _table(rows) -> str:
    body = "".join(f"<tr><th style='text-align:left'>{escape(str(k))}</th>"
                   f"<td style='text-align:left'>{v}</td></tr>" for k, v in rows)
    return f"<table>{body}</table>"


def _warnings(warnings) -> str:
    if not warnings:
        return ""
    items = "".join(f"<li><code>{escape(w.path)}</code> <small>{escape(w.code)}</small>: "
                    f"{escape(w.message)}</li>" for w in warnings)
    return f"<p>{len(warnings)} warning{'s' if len(warnings) != 1 else ''}:</p><ul>{items}</ul>"


def instance_html(instance) -> str:
    rows = [("instance_name", escape(str(instance.name))),
            ("class_name", escape(str(instance.class_name)))]
    for list_name in ("tmpl_params", "ctor_params"):
        entries = instance._object().get(list_name)
        if isinstance(entries, list):
            for entry in entries:
                if isinstance(entry, dict):
                    value = str(entry.get("value"))
                    shown = value if len(value) <= 120 else value[:117] + "…"
                    rows.append((entry.get("name"),
                                 f"<code>{escape(shown)}</code> <small>{list_name}</small>"))
    if instance.quantisation is not None:
        q = instance.quantisation
        rows.append(("quantisation",
                     escape(f"Shift {q.shift}, largest tap error {q.tap_error:.3g}, "
                            f"response error {q.response_error_db:.1f} dB re peak")))
    if instance.frequency is not None:
        error = instance.frequency_error
        rows.append(("frequency", escape(f"{instance.frequency!r} (error {error:.3g})")))
    return _table(rows)


def block_html(block) -> str:
    return f"<pre>{escape(block.text)}</pre>"


def entry_html(entry, outcome: str) -> str:
    rows = [("instance", escape(str(entry.instance.name))), ("outcome", escape(outcome))]
    if entry.design_name:
        rows.append(("design", escape(entry.design_name)))
    if entry.reason:
        rows.append(("reason", escape(entry.reason)))
    files = getattr(entry, "design_files", None)
    if files:
        rows.append(("design files", "<br>".join(escape(str(f)) for f in files)))
    return _table(rows) + _warnings(entry.warnings)
