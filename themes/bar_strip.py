"""Strip: every figure in one row, for 1920x480 bar screens.

Six columns from left to right: the time, processor, graphics, memory,
drives and network. Each column has its name on top, its main figure in
the middle and its details on one shared line at the bottom, so the eye
can run along the row.
"""

import math

from PIL import Image, ImageDraw

from app.themes import draw_utils
from app.themes.base import Theme

TOP = (16, 19, 26)
BOTTOM = (5, 6, 9)
RULE = (38, 44, 56)
TRACK = (40, 46, 58)
TEXT = (240, 243, 247)
MUTED = (130, 140, 158)
FAINT = (80, 89, 106)
CPU = (56, 189, 248)
GPU = (163, 230, 53)
MEMORY = (232, 121, 249)
DISK = (251, 191, 36)
UP = (251, 146, 60)
DOWN = (45, 212, 191)
HOT = (248, 93, 93)
WARM = (251, 176, 59)
COOL = (134, 239, 172)
SOURCE_COLOURS = {"aida64": (74, 222, 128), "local": CPU, "mock": WARM}

WEEKDAYS = ("MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN")
MONTHS = ("JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC")

W, H = 1920, 480
# Columns as (x, width).
COLUMNS = {
    "clock": (0, 440),
    "cpu": (440, 310),
    "gpu": (750, 310),
    "memory": (1060, 290),
    "storage": (1350, 290),
    "network": (1640, 280),
}
PAD = 36
TITLE_Y = 72  # baseline of the column names
LABEL_Y = 368  # baseline of the small labels of the bottom line
VALUE_Y = 414  # baseline of the bottom line's figures
GAUGE_R = 112
GAUGE_W = 18
GAUGE_CY = 218
SUPERSAMPLE = 2  # Pillow's arcs are not anti-aliased: draw at 2x and reduce


# Samples come from sensors, AIDA64's text and other scripts: anything that
# is not a finite number reads as the default rather than raising.
def _num(value, default=0.0):
    try:
        v = float(value)
    except (TypeError, ValueError, OverflowError):
        return default
    return v if math.isfinite(v) else default


def _pct(value):
    return min(100.0, max(0.0, _num(value)))


def _text(value, default=""):
    try:
        s = " ".join(str(value).split()) if value is not None else ""
    except Exception:
        s = ""
    return s[:120] or default


def _font(size, bold=False, text=""):
    # The Latin faces have no Chinese glyphs; host names and drive labels may.
    return draw_utils.load_font(size, bold, cjk=any(ord(c) >= 0x1100 for c in text))


# Measuring a string costs as much as drawing it, and the same strings come
# back every frame. Cleared when full rather than trimmed, which is safe with
# two workers rendering at once.
_LENGTHS = {}


def _length(text, font):
    key = (text, font)
    width = _LENGTHS.get(key)
    if width is None:
        if len(_LENGTHS) >= 2000:
            _LENGTHS.clear()
        width = _LENGTHS[key] = font.getlength(text)
    return width


def _fit(text, font, max_w):
    """The text, cut short with an ellipsis where it is wider than max_w."""
    if _length(text, font) <= max_w:
        return text
    lo, hi = 0, len(text)  # the longest prefix that fits with the ellipsis
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if _length(text[:mid].rstrip() + "\u2026", font) <= max_w:
            lo = mid
        else:
            hi = mid - 1
    return text[:lo].rstrip() + "\u2026"


def _fit_model(name, font, max_w):
    # Too long, a model name first drops its maker: "NVIDIA GeForce RTX 4070"
    # reads "GeForce RTX 4070", and the title beside it says what it is.
    words = name.split(" ")
    if _length(name, font) > max_w and len(words) > 2:
        name = " ".join(words[1:])
    return _fit(name, font, max_w)


def _temp_text(value):
    v = _num(value)
    return f"{v:.0f}\u00b0C" if 0 < v < 1000 else "--"


def _temp_colour(value):
    v = _num(value)
    if v <= 0:
        return FAINT
    if v < 60:
        return COOL
    return draw_utils.mix(WARM, HOT, (v - 70) / 15)


def _clock_parts(mhz):
    """(number, unit) of a clock given in MHz; ("--", "") when unknown."""
    v = _num(mhz)
    if v <= 0:
        return "--", ""
    if v >= 1000:
        return f"{v / 1000:.2f}", "GHz"
    return f"{v:.0f}", "MHz"


def _load_colour(accent, percent):
    return draw_utils.mix(accent, HOT, (percent - 80) / 20)


def _gb(value):
    return f"{value:.0f}" if abs(value - round(value)) < 0.05 else f"{value:.1f}"


def _memory(snap):
    """(percent, used GB, total GB)."""
    used_gb = max(0.0, _num(getattr(snap, "ram_used_mb", 0))) / 1024
    total_gb = max(0.0, _num(getattr(snap, "ram_total_gb", 0)))
    if total_gb > 0:
        used_gb = min(used_gb, total_gb)
    percent = _num(getattr(snap, "ram_percent", 0))
    if percent <= 0 and total_gb > 0:
        percent = used_gb / total_gb * 100
    return min(100.0, max(0.0, percent)), used_gb, total_gb


def _disks(snap, limit=3):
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
        out.append((_text(label, "?"), _pct(percent)))
        if len(out) == limit:
            break
    return out


def _bar(draw, x0, y0, x1, y1, fraction, colour):
    r = (y1 - y0) // 2
    draw.rounded_rectangle((x0, y0, x1, y1), r, fill=TRACK)
    end = x0 + round((x1 - x0) * draw_utils.clamp01(fraction))
    if end - x0 >= 2 * r:
        draw.rounded_rectangle((x0, y0, end, y1), r, fill=colour)
    elif end > x0:
        draw.ellipse((x0, y0, x0 + 2 * r, y1), fill=colour)


def _triangle(draw, cx, cy, size, up, colour):
    h = size * 0.87
    if up:
        pts = [(cx, cy - h / 2), (cx + size / 2, cy + h / 2), (cx - size / 2, cy + h / 2)]
    else:
        pts = [(cx - size / 2, cy - h / 2), (cx + size / 2, cy - h / 2), (cx, cy + h / 2)]
    draw.polygon(pts, fill=colour)


class _Stamps:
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


class BarStrip(Theme):
    id = "bar_strip"
    name = "Strip"
    description = "The time, processor, graphics, memory, drives and network in one row"
    width = W
    height = H

    def __init__(self):
        self._background = None
        self._gauge_tiles = {}
        self._stamps = _Stamps()

    def render(self, snap, now, t=0.0):
        if self._background is None:
            self._background = self._build_background()
        img = self._background.copy()
        d = ImageDraw.Draw(img)
        self._clock(img, snap, now)
        self._processor(img, "cpu", CPU, getattr(snap, "cpu_name", ""),
                        getattr(snap, "cpu_usage", 0), getattr(snap, "cpu_temp", 0),
                        getattr(snap, "cpu_clock", 0))
        self._processor(img, "gpu", GPU, getattr(snap, "gpu_name", ""),
                        getattr(snap, "gpu_usage", 0), getattr(snap, "gpu_temp", 0),
                        getattr(snap, "gpu_clock", 0))
        self._memory(img, d, snap)
        self._storage(img, d, snap)
        self._network(img, snap)
        return img

    def _build_background(self):
        # A vertical gradient: one column of colours stretched across.
        column = Image.new("RGB", (1, H))
        column.putdata([draw_utils.mix(TOP, BOTTOM, y / (H - 1)) for y in range(H)])
        img = column.resize((W, H))
        d = ImageDraw.Draw(img)
        title = _font(22, True)
        small = _font(16, True)
        names = {"cpu": ("CPU", CPU), "gpu": ("GPU", GPU), "memory": ("MEMORY", MEMORY),
                 "storage": ("STORAGE", DISK), "network": ("NETWORK", DOWN)}
        for key, (x, w) in COLUMNS.items():
            if x > 0:
                d.line((x, 48, x, H - 48), fill=RULE)
            if key in names:
                label, colour = names[key]
                d.text((x + PAD, TITLE_Y), label, font=title, fill=colour, anchor="ls")
        for key in ("cpu", "gpu"):
            x, w = COLUMNS[key]
            d.text((x + PAD, LABEL_Y), "TEMP", font=small, fill=FAINT, anchor="ls")
            d.text((x + w // 2 + 8, LABEL_Y), "CLOCK", font=small, fill=FAINT, anchor="ls")
        x, w = COLUMNS["memory"]
        d.text((x + PAD, LABEL_Y), "IN USE", font=small, fill=FAINT, anchor="ls")
        x, w = COLUMNS["network"]
        for i, (label, colour) in enumerate((("UPLOAD", UP), ("DOWNLOAD", DOWN))):
            base = 150 + i * 138
            _triangle(d, x + PAD + 8, base - 6, 16, i == 0, colour)
            d.text((x + PAD + 24, base), label, font=small, fill=FAINT, anchor="ls")
        return img

    def _gauge(self, img, cx, cy, percent, colour):
        s = SUPERSAMPLE
        # The columns sit on a gradient: each gauge has a blank tile cut from
        # the background where it goes, enlarged once.
        blank = self._gauge_tiles.get(cx)
        box = (cx - GAUGE_R - 2, cy - GAUGE_R - 2, cx + GAUGE_R + 2, cy + GAUGE_R + 2)
        if blank is None:
            side = (GAUGE_R + 2) * 2 * s
            blank = self._gauge_tiles[cx] = self._background.crop(box).resize((side, side))
        tile = blank.copy()
        d = ImageDraw.Draw(tile)
        c = (GAUGE_R + 2) * s
        r, w = GAUGE_R * s, GAUGE_W * s
        mid = r - w / 2  # the arc's stroke lies inside its box

        def cap(angle, fill):
            a = math.radians(angle)
            px, py = c + mid * math.cos(a), c + mid * math.sin(a)
            d.ellipse((px - w / 2, py - w / 2, px + w / 2, py + w / 2), fill=fill)

        cap(-225, TRACK)
        cap(45, TRACK)
        draw_utils.gauge(d, c, c, r, percent, colour, TRACK, w)
        sweep = int(270 * draw_utils.clamp01(percent / 100))
        if sweep > 0:
            cap(-225, colour)
            cap(-225 + sweep, colour)
        # The ring's open bottom stays out of the paste, leaving room below.
        bottom = (GAUGE_R + 2 + round(GAUGE_R * 0.75)) * s
        img.paste(tile.reduce(s, (0, 0, tile.width, bottom)), box[:2])

    def _clock(self, img, snap, now):
        text = self._stamps.draw
        x, w = COLUMNS["clock"]
        try:
            clock = f"{int(now.hour):02d}:{int(now.minute):02d}"
            seconds = f"{int(now.second):02d}"
            date = f"{WEEKDAYS[now.weekday()]}  {now.day} {MONTHS[now.month - 1]} {now.year}"
        except Exception:
            clock, seconds, date = "--:--", "", ""
        big = _font(100, True)
        left = x + PAD - 4
        text(img, (left, 236), clock, big, TEXT)
        text(img, (left + _length(clock, big) + 6, 236), seconds, _font(36, True), FAINT)
        text(img, (x + PAD, 290), date, _font(26, True), MUTED)

        host = _text(getattr(snap, "host", ""), "HOST")
        host_font = _font(22, True, host)
        text(img, (x + PAD, LABEL_Y), _fit(host, host_font, w - 2 * PAD), host_font, MUTED)
        source = _text(getattr(snap, "source", ""), "?")
        src_font = _font(20, True, source)
        src_text = _fit(source.upper(), src_font, 150)
        colour = SOURCE_COLOURS.get(source.lower(), FAINT)
        ImageDraw.Draw(img).ellipse((x + PAD, VALUE_Y - 15, x + PAD + 10, VALUE_Y - 5), fill=colour)
        text(img, (x + PAD + 18, VALUE_Y), src_text, src_font, MUTED)
        fps = _num(getattr(snap, "fps", 0))
        fps_text = f"{fps:.1f} fps" if 0 < fps < 1e6 else "-- fps"
        text(img, (x + w - PAD, VALUE_Y), fps_text, src_font, MUTED, "rs")

    def _processor(self, img, key, accent, name, usage, temp, clock):
        text = self._stamps.draw
        x, w = COLUMNS[key]
        tag = key.upper()
        name = _text(name, tag)
        if name.upper() != tag:  # collectors leave "CPU"/"GPU" when they know no model
            font = _font(16, False, name)
            room = w - 2 * PAD - _length(tag, _font(22, True)) - 14
            text(img, (x + w - PAD, TITLE_Y), _fit_model(name, font, room), font, MUTED, "rs")
        percent = _pct(usage)
        cx = x + w // 2
        self._gauge(img, cx, GAUGE_CY, percent, _load_colour(accent, percent))
        big, small = _font(58, True), _font(26, True)
        number = f"{percent:.0f}"
        left = cx - (_length(number, big) + 2 + _length("%", small)) / 2
        text(img, (left, GAUGE_CY + 18), number, big, TEXT)
        text(img, (left + _length(number, big) + 2, GAUGE_CY + 18), "%", small, MUTED)

        value = _font(28, True)
        text(img, (x + PAD, VALUE_Y), _fit(_temp_text(temp), value, w // 2 - PAD - 8), value,
             _temp_colour(temp))
        number, unit = _clock_parts(clock)
        left = x + w // 2 + 8
        if unit:
            unit_font = _font(16, True)
            number = _fit(number, value, x + w - PAD - left - _length(" " + unit, unit_font))
            text(img, (left, VALUE_Y), number, value, TEXT)
            text(img, (left + _length(number + " ", value), VALUE_Y), unit, unit_font, MUTED)
        else:
            text(img, (left, VALUE_Y), number, value, FAINT)

    def _memory(self, img, d, snap):
        text = self._stamps.draw
        x, w = COLUMNS["memory"]
        percent, used_gb, total_gb = _memory(snap)
        big, small = _font(88, True), _font(38, True)
        number = f"{percent:.0f}"
        text(img, (x + PAD - 4, 232), number, big, TEXT)
        text(img, (x + PAD - 4 + _length(number, big) + 4, 232), "%", small, MUTED)
        _bar(d, x + PAD, 270, x + w - PAD, 290, percent / 100, _load_colour(MEMORY, percent))
        value = _font(28, True)
        used = f"{used_gb:.1f}"
        total = f" / {_gb(total_gb)} GB" if total_gb > 0 else " GB"
        used = _fit(used, value, w - 2 * PAD - 120)
        text(img, (x + PAD, VALUE_Y), used, value, TEXT)
        unit_font = _font(20, True)
        text(img, (x + PAD + _length(used, value), VALUE_Y),
             _fit(total, unit_font, w - 2 * PAD - _length(used, value)), unit_font, MUTED)

    def _storage(self, img, d, snap):
        text = self._stamps.draw
        x, w = COLUMNS["storage"]
        disks = _disks(snap)
        if not disks:
            text(img, (x + w // 2, 250), "No drives", _font(24), FAINT, "ms")
            return
        label_font = _font(26, True)
        pitch = 100
        # The rows sit centred between the column's name and its foot.
        first = (TITLE_Y + VALUE_Y - (len(disks) - 1) * pitch) // 2 + 6
        for i, (label, percent) in enumerate(disks):
            base = first + i * pitch
            face = _font(26, True, label)
            text(img, (x + PAD, base), _fit(label, face, w - 2 * PAD - 80), face, TEXT)
            text(img, (x + w - PAD, base), f"{percent:.0f}%", label_font, MUTED, "rs")
            _bar(d, x + PAD, base + 12, x + w - PAD, base + 26, percent / 100,
                 DISK if percent < 90 else HOT)

    def _network(self, img, snap):
        x, w = COLUMNS["network"]
        value, unit_font = _font(48, True), _font(22, True)
        rates = (getattr(snap, "net_up_kb", 0), getattr(snap, "net_down_kb", 0))
        for i, kb in enumerate(rates):
            # "120 KB/S" as a large figure and a small unit
            number, _, unit = draw_utils.fmt_net(max(0.0, _num(kb))).partition(" ")
            base = 210 + i * 138
            unit_w = _length(" " + unit, unit_font)
            number = _fit(number, value, w - 2 * PAD - unit_w)
            self._stamps.draw(img, (x + PAD, base), number, value, TEXT)
            unit_x = x + PAD + _length(number, value) + _length(" ", unit_font)
            self._stamps.draw(img, (unit_x, base), unit, unit_font, MUTED)
