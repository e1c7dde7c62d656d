#!/usr/bin/python3
"""Draws assets/icon.png: a small screen showing a gauge, on a dark tile.

Run with Debian's Python (it has Pillow): /usr/bin/python3 scripts/make-icon.py
"""
from pathlib import Path

from PIL import Image, ImageDraw

SIZE = 256
SCALE = 4  # drawn large and scaled down for smooth edges

def draw() -> Image.Image:
    s = SIZE * SCALE
    im = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    # Tile
    d.rounded_rectangle((0, 0, s - 1, s - 1), radius=56 * SCALE, fill=(12, 26, 38, 255))
    # Screen bezel and glass, portrait like the panels the program drives
    d.rounded_rectangle((60 * SCALE, 28 * SCALE, 196 * SCALE, 228 * SCALE), radius=18 * SCALE,
                        fill=(42, 205, 239, 255))
    d.rounded_rectangle((72 * SCALE, 40 * SCALE, 184 * SCALE, 216 * SCALE), radius=10 * SCALE,
                        fill=(8, 18, 28, 255))
    # Gauge: a 270 degree track open at the bottom, and a value arc
    box = (88 * SCALE, 60 * SCALE, 168 * SCALE, 140 * SCALE)
    w = 12 * SCALE
    d.arc(box, -225, 45, fill=(50, 62, 72, 255), width=w)
    d.arc(box, -225, -20, fill=(118, 255, 0, 255), width=w)
    # Three bars below it
    for i, (length, colour) in enumerate([(72, (42, 205, 239)), (52, (118, 255, 0)), (86, (255, 184, 0))]):
        y = (160 + i * 18) * SCALE
        d.rounded_rectangle((88 * SCALE, y, 168 * SCALE, y + 8 * SCALE), radius=4 * SCALE,
                            fill=(40, 52, 62, 255))
        d.rounded_rectangle((88 * SCALE, y, (88 + length * 80 // 100) * SCALE, y + 8 * SCALE),
                            radius=4 * SCALE, fill=colour + (255,))
    return im.resize((SIZE, SIZE), Image.LANCZOS)

if __name__ == "__main__":
    out = Path(__file__).resolve().parent.parent / "assets" / "icon.png"
    draw().save(out, optimize=True)
    print(out)
