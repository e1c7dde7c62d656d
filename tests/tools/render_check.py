#!/usr/bin/python3
"""`lumetra-theme render` at 90 degrees writes the screen-sized frame: the
theme's frame stretched to the pic size and turned a quarter turn
counter-clockwise, as Pillow would do it.

usage: render_check.py LUMETRA_THEME THEMES_DIR
"""
import subprocess
import sys
import tempfile
from pathlib import Path

from PIL import Image, ImageChops


def main():
    tool, themes = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as d:
        out, logical = Path(d) / "f.png", Path(d) / "l.png"
        subprocess.run([tool, "render", "classic_portrait", "--themes", themes, "--mock",
                        "--screen", "720x1280", "--orientation", "90", "--out", str(out),
                        "--logical", str(logical)], check=True)
        screen = Image.open(out).convert("RGB")
        frame = Image.open(logical).convert("RGB")
        if screen.size != (720, 1280):
            print(f"screen frame is {screen.size}, expected (720, 1280)")
            return 1
        expected = frame.resize((1280, 720), Image.LANCZOS).transpose(Image.ROTATE_90)
        worst = max(hi for _, hi in ImageChops.difference(screen, expected).getextrema())
        if worst > 1:
            print(f"screen frame differs from the turned theme frame by up to {worst}")
            return 1
        # The logical top-left corner lands at the buffer's bottom-left.
        if screen.getpixel((0, 1279)) != expected.getpixel((0, 1279)):
            print("corner mismatch")
            return 1
    print("render at 90 degrees: 720x1280, the theme frame turned counter-clockwise")
    return 0


if __name__ == "__main__":
    sys.exit(main())
