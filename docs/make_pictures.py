#!/usr/bin/python3
"""Draws the pictures of docs/themes.md into docs/images/.

usage: lumetra-theme python docs/make_pictures.py [OUT_DIR]

It runs in the scripting environment, so the device buffers are the host's
own prepare_frame at work.

orientations.png: a 720x1280 panel mounted at 0, 90, 180 and 270 degrees;
for each, the frame a theme draws (the pic size, with its top edge marked)
as the user sees it, and the device's buffer it is turned into.
"""
import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

from app.core.orientation import prepare_frame

SCALE = 0.125  # pixels of the picture per pixel of the panel
PANEL = (720, 1280)
BG = (250, 250, 250)
INK = (40, 44, 52)
FRAME = (56, 140, 220)
TOP = (230, 80, 60)


def font(size):
    for name in ("DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"):
        try:
            return ImageFont.truetype(name, size)
        except OSError:
            pass
    return ImageFont.load_default()


def pic_size(w, h, orient):
    return (h, w) if orient in (90, 270) else (w, h)


def frame(w, h):
    """The theme's frame as it draws it: its top edge in red, "A" at its top left."""
    img = Image.new("RGB", (w, h), FRAME)
    d = ImageDraw.Draw(img)
    d.rectangle((0, 0, w - 1, 48), fill=TOP)
    d.text((48, 80), "A", font=font(144), fill=(255, 255, 255))
    return img


def small(img):
    return img.resize((int(img.width * SCALE), int(img.height * SCALE)))


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent / "images")
    out.mkdir(parents=True, exist_ok=True)
    cell_w, cell_h = 250, 440
    img = Image.new("RGB", (cell_w * 4, cell_h), BG)
    d = ImageDraw.Draw(img)
    for i, orient in enumerate((0, 90, 180, 270)):
        x0 = i * cell_w + 20
        pw, ph = pic_size(*PANEL, orient)
        d.text((x0, 10), f"mounted at {orient}\u00b0", font=font(18), fill=INK)
        d.text((x0, 34), f"theme draws {pw}x{ph}", font=font(14), fill=INK)
        drawn = frame(pw, ph)
        tile = small(drawn)
        img.paste(tile, (x0, 60))
        buffer = small(prepare_frame(drawn, *PANEL, orient))
        y = 60 + tile.height + 40
        d.text((x0, y - 24), "device buffer 720x1280", font=font(14), fill=INK)
        img.paste(buffer, (x0, y))
    img.save(out / "orientations.png")
    print(out / "orientations.png")


if __name__ == "__main__":
    main()
