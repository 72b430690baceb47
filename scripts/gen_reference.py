#!/usr/bin/env python3
"""Generate docs/reference.md from the docstrings of the installed rodoviz module.

    python scripts/gen_reference.py            # rewrite docs/reference.md
    python scripts/gen_reference.py --check    # exit 1 with a diff if it is out of date
    python scripts/gen_reference.py --output - # print to stdout

Everything listed in ``rodoviz.__all__`` is documented, in that order within three
groups: constants (with their values), exceptions (with their base class) and types. For
each type: its docstring (a leading ``Name(...)`` line becomes the constructor signature),
its attributes (getset and member descriptors) and its methods (including class methods),
each with its docstring, in the order the extension defines them. The output depends only
on the module, so it is identical from run to run.
"""

from __future__ import annotations

import argparse
import difflib
import inspect
import re
import sys
from pathlib import Path
from types import GetSetDescriptorType, MemberDescriptorType, ModuleType
from typing import Any

ROOT = Path(__file__).resolve().parents[1]
DEFAULT_OUTPUT = ROOT / "docs" / "reference.md"
DIFF_LINES = 40

ATTRIBUTE_TYPES = (GetSetDescriptorType, MemberDescriptorType)
METHOD_TYPES = (type(str.join), type(dict.__dict__["fromkeys"]))  # method_descriptor, classmethod_descriptor


def escape(text: str) -> str:
    """Escape Markdown emphasis (`*`) outside `code spans`, leaving the code alone."""
    parts = re.split(r"(`[^`]*`)", text)
    return "".join(p if p.startswith("`") else p.replace("*", r"\*") for p in parts)


def docstring(obj: object) -> str:
    doc = obj.__doc__ if isinstance(obj, type) else getattr(obj, "__doc__", None)
    return inspect.cleandoc(doc) if isinstance(doc, str) else ""


def split_signature(name: str, doc: str) -> tuple[str | None, str]:
    """Split 'name(args) -> ret (description)' into ('name(args) -> ret', 'description').

    Returns (None, doc) when the text does not start with a call of `name`.
    """
    if not doc.startswith(name + "("):
        return None, doc
    depth = 0
    i = len(name)
    while i < len(doc):  # the balanced argument list
        depth += doc[i] in "([{"
        depth -= doc[i] in ")]}"
        i += 1
        if depth == 0:
            break
    if doc.startswith(" -> ", i):  # a return annotation, up to ' (' at depth 0 or the end of the line
        i += 4
        while i < len(doc) and doc[i] != "\n":
            if depth == 0 and doc.startswith(" (", i):
                break
            depth += doc[i] in "([{"
            depth -= doc[i] in ")]}"
            i += 1
    signature, rest = doc[:i], doc[i:].strip()
    if rest.startswith("(") and rest.endswith(")") and "\n" not in rest:
        rest = rest[1:-1].strip()
    return signature, rest


def class_members(cls: type) -> tuple[list[tuple[str, Any]], list[tuple[str, Any]]]:
    """(attributes, methods) defined by `cls` itself, public only, in definition order."""
    attributes: list[tuple[str, Any]] = []
    methods: list[tuple[str, Any]] = []
    for name, member in cls.__dict__.items():
        if name.startswith("_"):
            continue
        if isinstance(member, ATTRIBUTE_TYPES):
            attributes.append((name, member))
        elif isinstance(member, METHOD_TYPES):
            methods.append((name, member))
    return attributes, methods


def render_type(name: str, cls: type) -> list[str]:
    out = [f"### `{name}`", ""]
    signature, text = split_signature(name, docstring(cls))
    if signature:
        out += ["```python", signature, "```", ""]
    if text:
        out += [escape(text), ""]
    if issubclass(cls, tuple) and hasattr(cls, "n_sequence_fields"):
        fields = ", ".join(f"`{f}`" for f in getattr(cls, "__match_args__", ()))
        out += [f"A tuple of {cls.n_sequence_fields} items with named fields {fields}.", ""]
    attributes, methods = class_members(cls)
    if attributes:
        out += ["Attributes:", ""]
        for attr, member in attributes:
            doc = docstring(member)
            out.append(f"- `{attr}`" + (f": {escape(doc)}" if doc else ""))
        out.append("")
    if methods:
        out += ["Methods:", ""]
        for meth, member in methods:
            sig, doc = split_signature(meth, docstring(member))
            prefix = "class method " if isinstance(member, METHOD_TYPES[1]) else ""
            line = f"- {prefix}`{sig or meth + '(...)'}`"
            out.append(line + (f": {escape(doc)}" if doc else ""))
        out.append("")
    return out


def render(module: ModuleType) -> str:
    names = list(module.__all__)
    objects = [(name, getattr(module, name)) for name in names]
    exceptions = [(n, o) for n, o in objects if isinstance(o, type) and issubclass(o, BaseException)]
    types = [(n, o) for n, o in objects if isinstance(o, type) and not issubclass(o, BaseException)]
    functions = [(n, o) for n, o in objects if callable(o) and not isinstance(o, type)]
    constants = [(n, o) for n, o in objects if not isinstance(o, type) and not callable(o)]

    out = [
        f"# {module.__name__} {module.__version__} API reference",
        "",
        "<!-- Generated by scripts/gen_reference.py from the module's docstrings; do not edit. -->",
        "",
        "This page is generated from the docstrings of the extension module, one entry for "
        f"every name in `{module.__name__}.__all__`. For the full behaviour of each call see "
        "[api.md](api.md); for a tour, the [user guide](guide.md); for what is approximated, "
        "[limitations.md](limitations.md).",
        "",
        "## Constants",
        "",
        "| Name | Value |",
        "|---|---|",
    ]
    out += [f"| `{n}` | `{o!r}` |" for n, o in constants]
    out += ["", "## Functions", ""]
    for n, fn in functions:
        signature, rest = split_signature(n, docstring(fn))
        out += [f"### `{signature or n + '(...)'}`", "", escape(rest), ""]
    out += ["## Exceptions", ""]
    for n, exc in exceptions:
        base = exc.__bases__[0].__name__
        out += [f"### `{n}`", "", f"Subclass of `{base}`." + (f" {escape(docstring(exc))}" if exc.__doc__ else ""), ""]
    out += ["## Types", ""]
    for n, o in types:
        out += render_type(n, o)
    while out and out[-1] == "":
        out.pop()
    return "\n".join(out) + "\n"


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Generate docs/reference.md from rodoviz's docstrings.")
    parser.add_argument("--check", action="store_true", help="only compare with the file; exit 1 if it differs")
    parser.add_argument("--output", default=str(DEFAULT_OUTPUT), help="file to write or check ('-' for stdout)")
    args = parser.parse_args(argv)

    import rodoviz

    text = render(rodoviz)
    if args.output == "-":
        sys.stdout.write(text)
        return 0
    path = Path(args.output)
    if args.check:
        current = path.read_text(encoding="utf-8") if path.exists() else ""
        if current == text:
            return 0
        shown = path.relative_to(ROOT) if path.is_relative_to(ROOT) else path
        diff = list(difflib.unified_diff(
            current.splitlines(), text.splitlines(), f"{shown} (checked in)", f"{shown} (generated)", lineterm="",
        ))
        print(f"{shown} is out of date; run: python scripts/gen_reference.py", file=sys.stderr)
        print("\n".join(diff[:DIFF_LINES]), file=sys.stderr)
        if len(diff) > DIFF_LINES:
            print(f"... ({len(diff) - DIFF_LINES} more diff lines)", file=sys.stderr)
        return 1
    path.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
