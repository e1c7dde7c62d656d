"""The shipped kit's shortcuts draw the pixels of the plain Pillow calls they
stand for: a `bar` sets the pixels of Pillow's rounded rectangles at every
length; a `Ring` shows, at every value, what `ring` draws on the same
tile reduced, whether its colour's filled ring is kept or not; `Stamps`
draws a text as ImageDraw.text does, and lets go of one no longer shown.
A shipped theme's frame drawn on the canvas its thread drew the frame
before on is the frame drawn on a fresh one (a backdrop that copies back
only some boxes misses nothing).

usage: lumetra-theme python theme_kit_check.py THEMES_DIR
"""
import datetime
import importlib.util
import os
import sys
import threading
import types

from PIL import Image, ImageChops, ImageDraw

from app.themes import draw_utils
from app.themes.base import Theme


def load_kit(themes):
    path = os.path.join(themes, "_theme_kit.py")
    kit = types.ModuleType("_theme_kit")
    with open(path, encoding="utf-8") as f:
        exec(compile(f.read(), path, "exec"), kit.__dict__)
    return kit


def differs(a, b):
    return a.size != b.size or ImageChops.difference(a, b).getbbox() is not None


def gradient(width, height=None):
    height = height or width
    tile = Image.new("RGB", (width, height))
    tile.putdata([(x * 255 // width, y * 255 // height, (x + y) % 256) for y in range(height)
                  for x in range(width)])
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


def pillow_bar(draw, x0, y0, x1, y1, fraction, colour, track):
    """A bar drawn with Pillow's own calls."""
    r = (y1 - y0) // 2
    draw.rounded_rectangle((x0, y0, x1, y1), r, fill=track)
    end = x0 + round((x1 - x0) * draw_utils.clamp01(fraction))
    if end - x0 >= 2 * r:
        draw.rounded_rectangle((x0, y0, end, y1), r, fill=colour)
    elif end > x0:
        draw.ellipse((x0, y0, x0 + 2 * r, y1), fill=colour)


def check_bars(kit, failures):
    # Every length of the fill on bars of the shipped heights, an odd one,
    # one barely longer than high and one that runs off the frame; then
    # coordinates and colours that the pasted ends do not take.
    ground = gradient(660, 60)
    cases = [(20, 20, 20 + length, 20 + height) for height in (10, 14, 15, 16, 20, 22)
             for length in (height + 2, 101, 620)]
    cases.append((-8, 30, 670, 50))
    for x0, y0, x1, y1 in cases:
        for end in range(x0, x1 + 1):
            fraction = (end - x0) / (x1 - x0)
            got, want = ground.copy(), ground.copy()
            kit.bar(ImageDraw.Draw(got), x0, y0, x1, y1, fraction, (167, 139, 250), (40, 46, 58))
            pillow_bar(ImageDraw.Draw(want), x0, y0, x1, y1, fraction, (167, 139, 250), (40, 46, 58))
            if differs(got, want):
                failures.append(f"bar {(x0, y0, x1, y1)} filled to {end}: "
                                f"differs in {ImageChops.difference(got, want).getbbox()}")
                break
    for args in [(20.5, 30, 300.5, 50, 0.4, (1, 2, 3), (4, 5, 6)),
                 (20, 30, 300, 50, 0.4, "#a78bfa", (4, 5, 6))]:
        got, want = ground.copy(), ground.copy()
        kit.bar(ImageDraw.Draw(got), *args)
        pillow_bar(ImageDraw.Draw(want), *args)
        if differs(got, want):
            failures.append(f"bar {args}: differs")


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
                    # Drawn once, then again: the second time from its copy
                    # blended with the ground.
                    for time in ("first", "second"):
                        got = Image.new("RGB", (400, 200), (19, 23, 31))
                        stamps.draw(got, (200, 150), text, font, (238, 241, 246), anchor, ground)
                        if differs(got, want):
                            failures.append(f"stamp {text!r} at {font.size} px, {anchor}, "
                                            f"ground {ground}, {time} time")


def check_stamps_bounded(kit, failures):
    """A day of minutes on a large clock: the cache keeps to its size."""
    stamps = kit.Stamps()
    font = draw_utils.load_font(112, True)
    frame = Image.new("RGB", (400, 150), (8, 10, 15))
    most = 0
    for minute in range(0, 24 * 60, 3):
        # Shown for many frames: kept as a copy blended with its ground.
        for _frame in range(2):
            stamps.draw(frame, (10, 130), f"{minute // 60:02d}:{minute % 60:02d}", font,
                        (238, 241, 246), ground=(8, 10, 15))
        held = sum(p.width * p.height * 4 for p, _l, _t in stamps._patches.values())
        held += sum(m.size[0] * m.size[1] for m, _l, _t in stamps._masks.values())
        most = max(most, held)
    if most > stamps.BYTES * 4 // 3:
        failures.append(f"the stamps held {most} bytes of pixels; at most {stamps.BYTES * 4 // 3}")


def check_stamps_let_go(kit, failures):
    """A minute that no longer shows is let go within two generations of
    draws; a label drawn all along keeps the copy it was first given."""
    stamps = kit.Stamps()
    clock, label = draw_utils.load_font(112, True), draw_utils.load_font(17, True)
    frame = Image.new("RGB", (400, 150), (8, 10, 15))

    def show(text, font):
        stamps.draw(frame, (10, 130), text, font, (238, 241, 246), ground=(8, 10, 15))

    def kept(text, font):
        return stamps._patches.get((text, font, "ls", (238, 241, 246), (8, 10, 15), "RGB", None))

    for text, font in [("21:59", clock), ("21:59", clock), ("LOAD", label), ("LOAD", label)]:
        show(text, font)
    first = kept("LOAD", label)
    for _frame in range(stamps.GENERATION):
        show("22:00", clock)
        show("LOAD", label)
    if kept("21:59", clock) is not None:
        failures.append("the stamps still hold a minute two generations after it showed")
    if first is None or kept("LOAD", label) is not first:
        failures.append("the stamps made again a label drawn every frame")


def samples():
    """Long and short texts in turn, the extremes of every figure, and
    malformed ones: whatever one frame draws, the next draws less."""
    out = []
    for i in range(24):
        long = i % 2 == 0
        out.append(types.SimpleNamespace(
            host=("\u684c\u9762-\u5de5\u4f5c\u7ad9-\u4e00\u53f7\u673a" * 3 if i % 4 == 0 else
                  "A-VERY-LONG-WORKSTATION-NAME-" * 3) if long else "pc",
            source=("aida64" if i % 3 else "mock") if long else "local",
            cpu_name="AMD Ryzen Threadripper PRO 7995WX 96-Cores" if long else "CPU",
            gpu_name="NVIDIA GeForce RTX 4090 Laptop GPU Extreme" if long else "",
            cpu_usage=(100, 0, float("nan"), 57.5)[i % 4], gpu_usage=(99.9, 3, -5, 81)[i % 4],
            cpu_temp=(105, 0, 999, 61)[i % 4], gpu_temp=(88, -3, float("inf"), 45)[i % 4],
            cpu_clock=(5750, 0, 850, 4400)[i % 4], gpu_clock=(2520, 999, 0, 1200)[i % 4],
            cpu_fan=1200, gpu_fan=40,
            ram_total_gb=(128.0, 16.0, 0, 31.9)[i % 4], ram_used_mb=(130000, 100, 5000, 0)[i % 4],
            ram_percent=(0, 1, 0, 99)[i % 4],
            disks=([("\u7cfb\u7edf\u76d8-\u6570\u636e", 100), ("Backup volume", 91.4),
                    ("E:", 0)] if long else [("C:", 5)] if i % 3 else []),
            net_up_kb=(9.9e6, 0, 1.5, 120)[i % 4], net_down_kb=(123456.7, 5e9, 0, 2400)[i % 4],
            fps=(9.87, 0, 60, 1e9)[i % 4]))
    return out


def shipped_themes(folder):
    themes = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".py") or name.startswith("_"):
            continue
        spec = importlib.util.spec_from_file_location("kit_check_" + name[:-3],
                                                      os.path.join(folder, name))
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        themes += [v for v in vars(module).values() if isinstance(v, type) and issubclass(v, Theme)
                   and v is not Theme and v.__module__ == module.__name__]
    return themes


def frames():
    """(sample, time) pairs: first the samples above, whose every figure
    moves; then from the first to the last of them one figure at a time, and
    back, with a second, a minute and a day on among them, each frame once
    more as it is. A theme that draws a part of its
    frame again only when what the part shows changed must show every one
    of those changes."""
    start = datetime.datetime(2026, 12, 31, 23, 59, 58)
    varied = samples()
    out = [(snap, start + datetime.timedelta(seconds=i * 1.7)) for i, snap in enumerate(varied)]
    first, last = varied[0], varied[-1]
    now = start
    current = types.SimpleNamespace(**vars(first))
    for target in (last, first):
        for field in [*vars(first), 1, 60, 86400]:
            if isinstance(field, int):
                now += datetime.timedelta(seconds=field)
            else:
                current = types.SimpleNamespace(**vars(current))
                setattr(current, field, getattr(target, field))
            out += [(current, now), (current, now)]
    return out


def check_reused_canvas(themes, failures):
    for cls in shipped_themes(themes):
        for orient in (0, 90):
            theme = cls()
            for i, (snap, now) in enumerate(frames()):
                frame = theme.render_frame(snap, now, i * 0.1, orient=orient).copy()
                # A thread of its own draws on a fresh canvas.
                fresh = []
                worker = threading.Thread(target=lambda: fresh.append(
                    theme.render_frame(snap, now, i * 0.1, orient=orient).copy()))
                worker.start()
                worker.join()
                if not fresh or differs(frame, fresh[0]):
                    box = ImageChops.difference(frame, fresh[0]).getbbox() if fresh else None
                    failures.append(f"{cls.id} at {orient}, frame {i}: the reused canvas differs in {box}")


def main():
    kit = load_kit(sys.argv[1])
    failures = []
    check_bars(kit, failures)
    check_ring(kit, failures)
    check_stamps(kit, failures)
    check_stamps_bounded(kit, failures)
    check_stamps_let_go(kit, failures)
    check_reused_canvas(sys.argv[1], failures)
    for line in failures[:20]:
        print(line)
    if failures:
        raise SystemExit(f"{len(failures)} failures")
    print("the kit draws what Pillow draws")


main()
