"""Helpers that the shipped themes share: reading samples safely, fitting
and measuring text, formatting figures, and a few shapes.

The name begins with "_", so theme discovery passes this file by; each
theme loads it from its own folder (see `_kit()` in the themes). Edit it
and every shipped theme follows.
"""

import math

from PIL import Image, ImageDraw

from app.themes import draw_utils

HOT = (248, 93, 93)
WARM = (251, 176, 59)
COOL = (134, 239, 172)


# Samples come from sensors, AIDA64's text and other scripts: anything that
# is not a finite number reads as the default rather than raising.
def num(value, default=0.0):
    try:
        v = float(value)
    except (TypeError, ValueError, OverflowError):
        return default
    return v if math.isfinite(v) else default


def pct(value):
    return min(100.0, max(0.0, num(value)))


def one_line(value, default=""):
    try:
        s = " ".join(str(value).split()) if value is not None else ""
    except Exception:
        s = ""
    return s[:120] or default


def font_for(size, bold=False, text=""):
    # The Latin faces have no Chinese glyphs; host names and drive labels may.
    return draw_utils.load_font(size, bold, cjk=any(ord(c) >= 0x1100 for c in text))


# Measuring a string costs as much as drawing it, and the same strings come
# back every frame. Cleared when full rather than trimmed, which is safe with
# two workers rendering at once.
LENGTHS = {}


def length(text, font):
    key = (text, font)
    width = LENGTHS.get(key)
    if width is None:
        if len(LENGTHS) >= 2000:
            LENGTHS.clear()
        width = LENGTHS[key] = font.getlength(text)
    return width


def fit(text, font, max_w):
    """The text, cut short with an ellipsis where it is wider than max_w."""
    if length(text, font) <= max_w:
        return text
    lo, hi = 0, len(text)  # the longest prefix that fits with the ellipsis
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if length(text[:mid].rstrip() + "\u2026", font) <= max_w:
            lo = mid
        else:
            hi = mid - 1
    return text[:lo].rstrip() + "\u2026"


def fit_model(name, font, max_w):
    # Too long, a model name first drops its maker: "NVIDIA GeForce RTX 4070"
    # reads "GeForce RTX 4070", and the title beside it says what it is.
    words = name.split(" ")
    if length(name, font) > max_w and len(words) > 2:
        name = " ".join(words[1:])
    return fit(name, font, max_w)


def temp_text(value):
    v = num(value)
    return f"{v:.0f}\u00b0C" if 0 < v < 1000 else "--"


def temp_colour(value, faint):
    """Green while cool, towards red above 70 degrees; `faint` when unknown."""
    v = num(value)
    if v <= 0:
        return faint
    if v < 60:
        return COOL
    return draw_utils.mix(WARM, HOT, (v - 70) / 15)


def clock_parts(mhz):
    """(number, unit) of a clock given in MHz; ("--", "") when unknown."""
    v = num(mhz)
    if v <= 0:
        return "--", ""
    if v >= 1000:
        return f"{v / 1000:.2f}", "GHz"
    return f"{v:.0f}", "MHz"


def load_colour(accent, percent):
    return draw_utils.mix(accent, HOT, (percent - 80) / 20)


def gb(value):
    return f"{value:.0f}" if abs(value - round(value)) < 0.05 else f"{value:.1f}"


def memory(snap):
    """(percent, used GB, total GB)."""
    used_gb = max(0.0, num(getattr(snap, "ram_used_mb", 0))) / 1024
    total_gb = max(0.0, num(getattr(snap, "ram_total_gb", 0)))
    if total_gb > 0:
        used_gb = min(used_gb, total_gb)
    percent = num(getattr(snap, "ram_percent", 0))
    if percent <= 0 and total_gb > 0:
        percent = used_gb / total_gb * 100
    return min(100.0, max(0.0, percent)), used_gb, total_gb


def disks(snap, limit=3):
    """Up to `limit` (label, percent) pairs; malformed entries are skipped."""
    try:
        items = list(getattr(snap, "disks", None) or ())
    except Exception:
        return []
    out = []
    for item in items:
        try:
            label, percent = item
        except (TypeError, ValueError):
            continue
        out.append((one_line(label, "?"), pct(percent)))
        if len(out) == limit:
            break
    return out


def bar(draw, x0, y0, x1, y1, fraction, colour, track):
    """A rounded bar on its `track`, filled to `fraction` in `colour`."""
    r = (y1 - y0) // 2
    draw.rounded_rectangle((x0, y0, x1, y1), r, fill=track)
    end = x0 + round((x1 - x0) * draw_utils.clamp01(fraction))
    if end - x0 >= 2 * r:
        draw.rounded_rectangle((x0, y0, end, y1), r, fill=colour)
    elif end > x0:
        draw.ellipse((x0, y0, x0 + 2 * r, y1), fill=colour)


def ring(draw, c, r, width, percent, colour, track):
    """A 270-degree gauge ring centred at (c, c) with rounded ends: the
    track's ends, the arc on its track, then the filled arc's ends."""
    mid = r - width / 2  # the arc's stroke lies inside its box

    def cap(angle, fill):
        a = math.radians(angle)
        px, py = c + mid * math.cos(a), c + mid * math.sin(a)
        draw.ellipse((px - width / 2, py - width / 2, px + width / 2, py + width / 2), fill=fill)

    cap(-225, track)
    cap(45, track)
    draw_utils.gauge(draw, c, c, r, percent, colour, track, width)
    sweep = int(270 * draw_utils.clamp01(percent / 100))
    if sweep > 0:
        cap(-225, colour)
        cap(-225 + sweep, colour)


def triangle(draw, cx, cy, size, up, colour):
    h = size * 0.87
    if up:
        pts = [(cx, cy - h / 2), (cx + size / 2, cy + h / 2), (cx - size / 2, cy + h / 2)]
    else:
        pts = [(cx - size / 2, cy - h / 2), (cx + size / 2, cy - h / 2), (cx, cy + h / 2)]
    draw.polygon(pts, fill=colour)


class Stamps:
    """Texts rendered once into 8-bit masks, then pasted in their colour.

    Rasterising a string costs far more than pasting its mask, and most
    texts repeat from frame to frame. The cache is cleared when full rather
    than trimmed, so two workers rendering at once never trip over each
    other's evictions.
    """

    LIMIT = 400

    def __init__(self):
        self._masks = {}

    def draw(self, img, xy, text, font, fill, anchor="ls"):
        key = (text, font, anchor)
        entry = self._masks.get(key)
        if entry is None:
            left, top, right, bottom = font.getbbox(text, anchor=anchor)
            mask = Image.new("L", (max(1, right - left), max(1, bottom - top)))
            ImageDraw.Draw(mask).text((-left, -top), text, font=font, fill=255, anchor=anchor)
            if len(self._masks) >= self.LIMIT:
                self._masks.clear()
            entry = self._masks[key] = (mask, left, top)
        mask, left, top = entry
        img.paste(fill, (round(xy[0]) + left, round(xy[1]) + top), mask)
