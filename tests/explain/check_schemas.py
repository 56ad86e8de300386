#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The installed JSON Schemas against the plug-in's own reading code.

Every example and seed description, and a table of changes to the seeds (of the shape, the
names, the value texts, the interface and order codes), goes through the verdicts helper (the
plug-in's reading, fixing and building) and through the class's schema and the any-class
schema: a description must be valid exactly when the plug-in accepts it. The descriptions are
re-serialised before both see them, so a member given twice is not among them (the schemas'
description says how they differ there).

usage: check_schemas.py VERDICTS SCHEMA_DIR DESCRIPTION_FILE_OR_DIR...
"""
import copy
import json
import pathlib
import re
import subprocess
import sys
import tempfile

import jsonschema

# Value texts tried in place of a seed's values: what strtol-like conversion accepts or not.
VALUE_TEXTS = [
    "12abc", " -0", "\t7", "\u000b7", "+5", "1.5", "0x10", "\n\n8", "0002147483647",
    "2147483647", "2147483648", "-2147483648", "-2147483649", "99999999999",
    "", "abc", "+-1", "- 1", "\u00007", "7\u0000x", "1", "0", "2", "-1",
]


def instances(path):
    text = json.loads(path.read_text())
    return text if isinstance(text, list) else [text]


def shape_changes(seed):
    """(what, description) pairs: one change of the shape or of a name each."""
    def changed(what, edit):
        description = copy.deepcopy(seed)
        edit(description)
        return what, description

    def first_entry(list_name):
        def at(description):
            entries = description.get(list_name)
            return entries[0] if isinstance(entries, list) and entries else None
        return at

    out = []
    for member in ("instance_name", "class_name", "tmpl_params", "ctor_params"):
        out.append(changed(f"no {member}", lambda d, m=member: d.pop(m, None)))
        out.append(changed(f"{member} a number", lambda d, m=member: d.__setitem__(m, 7)))
        out.append(changed(f"{member} an object", lambda d, m=member: d.__setitem__(m, {})))
    for list_name in ("tmpl_params", "ctor_params"):
        first = first_entry(list_name)

        def edit_entry(edit, first=first):
            def apply(description):
                entry = first(description)
                if entry is not None:
                    edit(entry, description)
            return apply

        def moved(entry, description, list_name=list_name):
            other = "ctor_params" if list_name == "tmpl_params" else "tmpl_params"
            if isinstance(description.get(other), list):
                description[other].append(copy.deepcopy(entry))

        edits = {
            "entry a string": lambda e, d: d[list_name].__setitem__(0, "x"),
            "entry without name": lambda e, d: e.pop("name"),
            "entry without value": lambda e, d: e.pop("value"),
            "name a number": lambda e, d: e.__setitem__("name", 3),
            "value a number": lambda e, d: e.__setitem__("value", 3),
            "value null": lambda e, d: e.__setitem__("value", None),
            "unknown name": lambda e, d: e.__setitem__("name", "Bogus"),
            "name in lower case": lambda e, d: e.__setitem__("name", e["name"].lower()),
            "name and a NUL": lambda e, d: e.__setitem__("name", e["name"] + "\u0000tail"),
            "name and a line feed": lambda e, d: e.__setitem__("name", e["name"] + "\n"),
            "name and a space": lambda e, d: e.__setitem__("name", e["name"] + " "),
            "name cut short": lambda e, d: e.__setitem__("name", e["name"][:-1]),
            "extra member": lambda e, d: e.__setitem__("note", 1),
            "given in the other list too": moved,
        }
        for what, edit in edits.items():
            out.append(changed(f"{list_name}[0]: {what}", edit_entry(edit)))
        out.append(changed(f"{list_name} empty", lambda d, l=list_name: d.__setitem__(l, [])))
    out.append(changed("not an object", lambda d: d.clear() or d.update({"0": []})))
    return out


def value_changes(seed):
    """(what, description) pairs: every value of the seed's lists replaced by each text."""
    out = []
    for list_name in ("tmpl_params", "ctor_params"):
        for at, entry in enumerate(seed.get(list_name) or []):
            for text in VALUE_TEXTS:
                description = copy.deepcopy(seed)
                description[list_name][at]["value"] = text
                out.append((f"{list_name}[{at}] {entry['name']}={text!r}", description))
    return out


def interface_changes(seed):
    """(what, description) pairs: the template parameters without the interface entry, or with
    it set to each code, each with the constructor lists of the other interfaces."""
    out = []
    constructor_lists = {
        "window": [{"name": "SamplingRate", "value": "100"}],
        "stream": [{"name": "ParallelPower", "value": "1"}],
        "shared": [{"name": "CascadeLength", "value": "2"}],
    }
    for code in (None, "0", "1", "2", " +01", "-0"):
        for lists, entries in constructor_lists.items():
            description = copy.deepcopy(seed)
            params = [e for e in description["tmpl_params"] if e.get("name") != "InterfaceType"]
            if code is not None:
                params.append({"name": "InterfaceType", "value": code})
            description["tmpl_params"] = params
            description["ctor_params"] = copy.deepcopy(entries)
            out.append((f"InterfaceType={code!r} with {lists}", description))
    return out


def coefficients_pattern(schema):
    """The pattern of "Coeffs" values the class's schema gives, or None."""
    found = []

    def walk(node):
        if isinstance(node, dict):
            if node.get("title") == "as the host writes them" and "pattern" in node:
                found.append(node["pattern"])
            for value in node.values():
                walk(value)
        elif isinstance(node, list):
            for value in node:
                walk(value)
    walk(schema)
    return found[0] if found else None


def pattern_disagreements(per_class, sources):
    """The coefficients' pattern against the table of warnings: a "Coeffs" text of an integer
    type matches it exactly when --check does not warn about its form."""
    form_codes = {"coeffs-not-brace-list", "coeffs-not-integer"}
    out = []
    tried = 0
    for source in map(pathlib.Path, sources):
        if source.is_dir():
            continue
        for description in instances(source):
            if "expected_warnings" not in description:
                continue
            validator = per_class.get(description["class_name"])
            pattern = coefficients_pattern(validator.schema) if validator else None
            params = {e["name"]: e["value"] for e in description["tmpl_params"]}
            coeffs = [e["value"] for e in description["ctor_params"] if e["name"] == "Coeffs"]
            if pattern is None or not coeffs or params.get("CoefType") in ("float", "cfloat"):
                continue
            tried += 1
            warned = any(w["code"] in form_codes for w in description["expected_warnings"])
            if bool(re.search(pattern, coeffs[-1])) == warned:
                out.append(f"{description['about']}: the pattern {'matches' if warned else 'refuses'} "
                           f"{coeffs[-1]!r}, which --check {'warns' if warned else 'does not warn'} about")
    if tried == 0:
        out.append("no table of warnings was given: the coefficients' pattern was not tried")
    return out


def main(argv):
    verdicts_tool, schema_dir, *sources = argv[1:]
    schema_dir = pathlib.Path(schema_dir)
    any_schema = json.loads((schema_dir / "instance.schema.json").read_text())
    jsonschema.Draft202012Validator.check_schema(any_schema)
    any_class = jsonschema.Draft202012Validator(any_schema)
    per_class = {}
    for path in schema_dir.glob("tq.*.schema.json"):
        schema = json.loads(path.read_text())
        jsonschema.Draft202012Validator.check_schema(schema)
        per_class[schema["properties"]["class_name"]["const"]] = \
            jsonschema.Draft202012Validator(schema)

    cases = []
    families_seen = set()
    for source in map(pathlib.Path, sources):
        files = sorted(source.glob("*.json")) if source.is_dir() else [source]
        for path in files:
            for at, seed in enumerate(instances(path)):
                label = f"{path.name}[{at}]"
                cases.append((label, seed))
                cases += [(f"{label} {what}", d) for what, d in shape_changes(seed)]
                family = seed["class_name"].split("::")[2]
                if family not in families_seen:  # the value texts once per family
                    families_seen.add(family)
                    cases += [(f"{label} {what}", d) for what, d in value_changes(seed)]
                if seed["class_name"].startswith("tq::morvalen::fft::"):
                    cases += [(f"{label} {what}", d) for what, d in interface_changes(seed)]

    with tempfile.NamedTemporaryFile("w", suffix=".json") as batch:
        json.dump([description for _, description in cases], batch)
        batch.flush()
        verdicts = subprocess.run([verdicts_tool, batch.name], check=True,
                                  capture_output=True, text=True).stdout.split()
    assert len(verdicts) == len(cases), "one verdict per description"

    disagreements = []
    counts = {}
    for (label, description), verdict in zip(cases, verdicts):
        counts[verdict] = counts.get(verdict, 0) + 1
        accepted = verdict == "accepted"
        class_name = description.get("class_name") if isinstance(description, dict) else None
        checks = [("any-class schema", any_class)]
        if isinstance(class_name, str) and class_name in per_class:
            checks.append(("class schema", per_class[class_name]))
        for name, validator in checks:
            if validator.is_valid(description) != accepted:
                disagreements.append(f"{label}: the plug-in says {verdict}, the {name} says "
                                     f"{'valid' if not accepted else 'invalid'}")
    disagreements += pattern_disagreements(per_class, sources)
    for line in disagreements:
        print(line)
    print(f"{len(cases)} descriptions: " +
          ", ".join(f"{n} {v}" for v, n in sorted(counts.items())) +
          f"; {len(disagreements)} disagreements")
    return 1 if disagreements or len(per_class) != len(any_schema["allOf"]) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
