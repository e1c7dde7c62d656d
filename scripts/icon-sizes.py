#!/usr/bin/python3
"""Writes the icon at the usual hicolor sizes: OUTDIR/NxN/apps/NAME.png.

usage: icon-sizes.py SOURCE.png OUTDIR NAME SIZE...
Run with Debian's Python (it has Pillow).
"""
import sys
from pathlib import Path

from PIL import Image


def main():
    source, out, name, *sizes = sys.argv[1:]
    with Image.open(source) as image:
        image = image.convert("RGBA")
        for size in map(int, sizes):
            folder = Path(out) / f"{size}x{size}" / "apps"
            folder.mkdir(parents=True, exist_ok=True)
            image.resize((size, size), Image.LANCZOS).save(folder / f"{name}.png", optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
