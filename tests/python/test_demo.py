"""The demo command runs end to end and writes its picture and replay."""

import subprocess
import sys


def test_demo_runs_and_writes_its_files(tmp_path):
    result = subprocess.run(
        [sys.executable, "-m", "rodoviz.demo", "--seconds", "0.5", "--out", str(tmp_path), "--seed", "3"],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    out = result.stdout
    for expected in ("bodies:", "joints:", "contacts:", "asleep at the end", "wall time", "picture:", "replay:"):
        assert expected in out
    png, html = tmp_path / "demo.png", tmp_path / "demo.html"
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert "<canvas" in html.read_text()


def test_demo_without_html(tmp_path):
    result = subprocess.run(
        [sys.executable, "-m", "rodoviz.demo", "--seconds", "0.1", "--out", str(tmp_path), "--no-html"],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "demo.png").exists() and not (tmp_path / "demo.html").exists()
    assert "replay:" not in result.stdout
