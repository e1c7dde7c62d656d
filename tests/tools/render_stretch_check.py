#!/usr/bin/python3
"""`lumetra-theme render` warns on stderr when the theme's frame has another
shape than the pic size (more than 1 % apart), and stays quiet for a frame
of the right shape at any scale.

usage: render_stretch_check.py LUMETRA_THEME THEMES_DIR
"""
import subprocess
import sys
import tempfile
from pathlib import Path

SIZED_THEME = """
from PIL import Image
from app.themes.base import Theme

class Sized(Theme):
    id = "sized"
    name = "Sized"
    width = {w}
    height = {h}

    def render(self, snap, now, t=0.0):
        return Image.new("RGB", (self.width, self.height), (20, 40, 60))
"""


def render(tool, themes, theme, screen, orient, out_dir):
    out = Path(out_dir) / "f.png"
    run = subprocess.run([tool, "render", theme, "--themes", themes, "--mock", "--screen", screen,
                          "--orientation", str(orient), "--out", str(out)],
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise SystemExit(f"{theme} {screen} at {orient}: exit {run.returncode}: {run.stderr}")
    return "warning" in run.stderr and "stretched" in run.stderr, run.stderr


def main():
    tool, shipped = sys.argv[1:3]
    failures = []
    with tempfile.TemporaryDirectory() as d:
        # (themes folder, theme, screen, orientation, warned)
        cases = [
            (shipped, "classic_portrait", "720x1280", 0, False),
            (shipped, "classic_portrait", "720x1280", 90, True),
            (shipped, "wide_dashboard", "720x1280", 0, False),
            (shipped, "wide_dashboard", "720x1280", 270, False),
            (shipped, "wide_dashboard", "1280x720", 0, True),
            (shipped, "bar_strip", "480x1920", 90, False),
            (shipped, "bar_strip", "720x1280", 0, True),
        ]
        # Just inside and just outside the tolerance, and a uniform scale.
        for name, (w, h), screen, warned in (("inside", (727, 1280), "720x1280", False),
                                             ("outside", (728, 1280), "720x1280", True),
                                             ("half", (360, 640), "720x1280", False)):
            folder = Path(d) / name
            folder.mkdir()
            (folder / "sized.py").write_text(SIZED_THEME.format(w=w, h=h), encoding="utf-8")
            cases.append((str(folder), "sized", screen, 0, warned))
        for themes, theme, screen, orient, expected in cases:
            warned, stderr = render(tool, themes, theme, screen, orient, d)
            if warned != expected:
                failures.append(f"{theme} ({themes}) on {screen} at {orient}: "
                                f"warned={warned}, expected {expected}; stderr: {stderr.strip()}")
    for f in failures:
        print(f)
    if failures:
        return 1
    print("render warns exactly for frames stretched by more than 1 %")
    return 0


if __name__ == "__main__":
    sys.exit(main())
