"""Keeps the documentation honest: the guide's code runs and the reference is current.

- Every ```python block of docs/guide.md is executed. The blocks of one `## ` section run
  in order in a shared namespace (a section may build on its earlier blocks); each section
  starts from a fresh namespace.
- scripts/gen_reference.py --check must pass, so docs/reference.md matches the docstrings
  of the installed module.
- Relative links between the documents point at files that exist.
"""

from __future__ import annotations

import contextlib
import io
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
DOCS = ROOT / "docs"
GUIDE = DOCS / "guide.md"


def guide_sections() -> list[tuple[str, list[tuple[int, str]]]]:
    """(section title, [(first line number, code), ...]) for every section with code."""
    sections: list[tuple[str, list[tuple[int, str]]]] = []
    title, blocks, code, start = "(preamble)", [], None, 0
    for number, line in enumerate(GUIDE.read_text(encoding="utf-8").splitlines(), start=1):
        if code is not None:
            if line.strip() == "```":
                blocks.append((start, "\n".join(code) + "\n"))
                code = None
            else:
                code.append(line)
        elif line.startswith("```python"):
            code, start = [], number + 1
        elif line.startswith("## "):
            if blocks:
                sections.append((title, blocks))
            title, blocks = line[3:].strip(), []
    assert code is None, f"unterminated code block starting at {GUIDE.name}:{start}"
    if blocks:
        sections.append((title, blocks))
    return sections


SECTIONS = guide_sections()


def test_guide_has_code():
    assert sum(len(blocks) for _, blocks in SECTIONS) >= 10


@pytest.mark.parametrize("title, blocks", SECTIONS, ids=[title for title, _ in SECTIONS])
def test_guide_section_runs(title, blocks):
    namespace: dict[str, object] = {"__name__": "__guide__"}
    for start, code in blocks:
        # Pad with blank lines so tracebacks point at the line in guide.md.
        compiled = compile("\n" * (start - 1) + code, str(GUIDE), "exec")
        with contextlib.redirect_stdout(io.StringIO()):
            exec(compiled, namespace)


def test_reference_is_up_to_date():
    result = subprocess.run(
        [sys.executable, str(ROOT / "scripts" / "gen_reference.py"), "--check"],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr


def test_reference_generation_is_deterministic():
    def generate() -> str:
        return subprocess.run(
            [sys.executable, str(ROOT / "scripts" / "gen_reference.py"), "--output", "-"],
            capture_output=True, text=True, check=True, timeout=60,
        ).stdout

    assert generate() == generate()


@pytest.mark.parametrize("doc", sorted(p.name for p in DOCS.glob("*.md")))
def test_relative_links_resolve(doc):
    text = (DOCS / doc).read_text(encoding="utf-8")
    targets = re.findall(r"\]\(([^)#:\s]+)(?:#[^)]*)?\)", text)
    missing = [t for t in targets if not (DOCS / t).exists()]
    assert missing == [], f"{doc} links to missing files: {missing}"
