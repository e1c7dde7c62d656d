"""The shipped kit's shortcuts draw the pixels of the plain Pillow calls they
stand for: a `Ring` shows, at every value, what `ring` draws on the same
tile reduced, whether its colour's filled ring is kept or not; `Stamps`
draws a text as ImageDraw.text does.

usage: lumetra-theme python theme_kit_check.py THEMES_DIR
"""
import os
import sys
import types

from PIL import Image, ImageChops, ImageDraw

from app.themes import draw_utils


def load_kit(themes):
    path = os.path.join(themes, "_theme_kit.py")
    kit = types.ModuleType("_theme_kit")
    with open(path, encoding="utf-8") as f:
        exec(compile(f.read(), path, "exec"), kit.__dict__)
    return kit


def differs(a, b):
    return a.size != b.size or ImageChops.difference(a, b).getbbox() is not None


def gradient(side):
    tile = Image.new("RGB", (side, side))
    tile.putdata([(x * 255 // side, y * 255 // side, (x + y) % 256) for y in range(side)
                  for x in range(side)])
    return tile


def check_ring(kit, failures):
    track, accent = (40, 46, 58), (56, 189, 248)
    r, width, s = 64, 12, 2
    side = (r + 2) * 2 * s
    bottom = (r + 2 + round(r * 0.75)) * s
    # (name, blank tile, shown part): a flat card, the open bottom left out,
    # and a tile cut from a gradient.
    shapes = [("flat", Image.new("RGB", (side, side), (19, 23, 31)), None),
              ("cut", Image.new("RGB", (side, side), (8, 10, 15)), (0, 0, side, bottom)),
              ("gradient", gradient(side), (0, 0, side, bottom))]
    for name, blank, box in shapes:
        ring = kit.Ring(blank, (r + 2) * s, r * s, width * s, track, s, box)
        shown = box or (0, 0, side, side)
        canvas = Image.new("RGB", (shown[2] // s + 10, shown[3] // s + 10), (255, 0, 255))
        for _ in range(ring.KEEP_AFTER):
            ring.paste(canvas, (5, 5), 0.5, accent)  # the accent's filled ring is kept from here
        for sweep in range(271):
            percent = (sweep + 0.5) / 270 * 100
            tile = blank.copy()
            kit.ring(ImageDraw.Draw(tile), (r + 2) * s, r * s, width * s, percent, accent, track)
            want = canvas.copy()
            want.paste(tile.reduce(s, shown), (5, 5))
            # The accent, then a colour seen only once: both ways to draw.
            for colour in (accent, (sweep, 255 - sweep % 256, 7)):
                got = canvas.copy()
                expected = want
                if colour != accent:
                    tile = blank.copy()
                    kit.ring(ImageDraw.Draw(tile), (r + 2) * s, r * s, width * s, percent, colour,
                             track)
                    expected = canvas.copy()
                    expected.paste(tile.reduce(s, shown), (5, 5))
                ring.paste(got, (5, 5), percent, colour)
                if differs(got, expected):
                    failures.append(f"ring {name} at {sweep} degrees in {colour}: "
                                    f"differs in {ImageChops.difference(got, expected).getbbox()}")


def check_stamps(kit, failures):
    stamps = kit.Stamps()
    fonts = [draw_utils.load_font(112, True), draw_utils.load_font(17), draw_utils.load_font(24, True)]
    texts = ["21:59", "100%", "g\u00e9ant \u2026", " ", "", "\u684c\u9762-\u5de5\u4f5c\u7ad9"]
    for font in fonts:
        for text in texts:
            for anchor in ("ls", "rs", "ms", "la"):
                for ground in (None, (19, 23, 31)):
                    want = Image.new("RGB", (400, 200), (19, 23, 31))
                    ImageDraw.Draw(want).text((200, 150), text, font=font, fill=(238, 241, 246),
                                              anchor=anchor)
                    got = Image.new("RGB", (400, 200), (19, 23, 31))
                    stamps.draw(got, (200, 150), text, font, (238, 241, 246), anchor, ground)
                    if differs(got, want):
                        failures.append(f"stamp {text!r} at {font.size} px, {anchor}, ground {ground}")


def main():
    kit = load_kit(sys.argv[1])
    failures = []
    check_ring(kit, failures)
    check_stamps(kit, failures)
    for line in failures[:20]:
        print(line)
    if failures:
        raise SystemExit(f"{len(failures)} failures")
    print("the kit draws what Pillow draws")


main()
