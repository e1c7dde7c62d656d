"""Drawing helpers for theme scripts.

Themes call these by name with positional and keyword arguments, so names,
parameter order, defaults and results stay as they are. Colours are tuples
of 8-bit channels (RGB or RGBA); ``draw`` is a Pillow ``ImageDraw.Draw``.

``_font_candidates(bold, cjk)`` is supplied by the host when it builds this
module: the font files to try for a request, best first.
"""

import threading

__all__ = ["load_font", "clamp01", "mix", "text_right", "fmt_net", "gauge"]

# (size, bold, cjk) -> font. Entries are never evicted: steady rendering must
# not load fonts, and the key space is as small as the sizes themes use.
_FONT_CACHE = {}

# Stream and preview workers render at the same time. The lock covers only
# the lookup and the insertion; loading runs outside it so that a slow disk
# never stalls the other thread's cached lookups.
_FONT_CACHE_LOCK = threading.Lock()

_FACE_INDICES = (0, 1, 2)


def _load_face(path, size):
    # FreeTypeFont rather than ImageFont.truetype: on a failed load truetype
    # walks the system font folders for a file of the same name, which would
    # put a different font in place of a broken one and cost a folder scan.
    from PIL import ImageFont

    for index in _FACE_INDICES:
        try:
            return ImageFont.FreeTypeFont(path, size, index=index)
        except Exception:
            continue
    return None


def _load_uncached(size, bold, cjk):
    for path in _font_candidates(bold, cjk):
        font = _load_face(path, size)
        if font is not None:
            return font
    from PIL import ImageFont

    return ImageFont.load_default()


def load_font(size, bold=False, *, cjk=False):
    key = (max(8, int(size)), bool(bold), bool(cjk))
    with _FONT_CACHE_LOCK:
        font = _FONT_CACHE.get(key)
    if font is not None:
        return font
    font = _load_uncached(*key)
    # Two threads may have loaded the same key; both get the first one kept.
    with _FONT_CACHE_LOCK:
        return _FONT_CACHE.setdefault(key, font)


def clamp01(v):
    # In this order a NaN survives neither comparison and comes out as 1.0.
    return max(0.0, min(1.0, v))


def mix(a, b, t):
    t = clamp01(t)
    return tuple(int(x + (y - x) * t) for x, y in zip(a, b))


def text_right(draw, xy, text, font, fill):
    x, y = xy
    left, _top, right, _bottom = draw.textbbox((0, 0), text, font=font)
    draw.text((x - (right - left), y), text, font=font, fill=fill)


def fmt_net(kb):
    # The threshold is tested on the raw value: 1023.6 reads "1024 KB/S".
    # Python's fixed-point formatting rounds the exact double, ties to even.
    if kb >= 1024:
        return f"{kb / 1024:.1f} MB/S"
    return f"{kb:.0f} KB/S"


def gauge(draw, cx, cy, r, value, color, track=(50, 55, 60), width=14):
    box = (cx - r, cy - r, cx + r, cy + r)
    draw.arc(box, -225, 45, fill=track, width=width)
    sweep = int(270 * clamp01(value / 100))
    if sweep > 0:
        draw.arc(box, -225, -225 + sweep, fill=color, width=width)
