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


# The demo with matplotlib unimportable, as after a plain `pip install .` without the viz
# extra: sys.modules[name] = None makes every import of it fail.
WITHOUT_MATPLOTLIB = ("import sys; sys.modules['matplotlib'] = None; from rodoviz.demo import main; "
                      "sys.exit(main(sys.argv[1:]))")


def test_demo_without_matplotlib_says_how_to_get_the_picture(tmp_path):
    result = subprocess.run([sys.executable, "-c", WITHOUT_MATPLOTLIB, "--seconds", "0.1", "--out", str(tmp_path)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 2
    assert result.stderr.strip() == 'error: the picture needs matplotlib: pip install "rodoviz[viz]", or run with --no-png'
    assert result.stdout == "" and not any(tmp_path.iterdir())  # refused before simulating


def test_demo_without_matplotlib_runs_with_no_png(tmp_path):
    result = subprocess.run([sys.executable, "-c", WITHOUT_MATPLOTLIB, "--seconds", "0.1", "--out", str(tmp_path),
                             "--no-png"], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert "asleep at the end" in result.stdout and "picture:" not in result.stdout
    assert (tmp_path / "demo.html").exists() and not (tmp_path / "demo.png").exists()
