"""Classic: a tall system monitor for a portrait screen.

Time and date on top, processor and graphics gauges side by side, then
memory, up to three drives and the network rates, each on its own card.
Drawn at 720x1280, the native buffer of the common 9:16 panels, so the
host sends the frame without resizing it.
"""

import math

from PIL import Image, ImageDraw

from app.themes import draw_utils
from app.themes.base import Theme

BG = (8, 10, 15)
CARD = (19, 23, 31)
CARD_EDGE = (33, 39, 51)
TRACK = (40, 46, 58)
TEXT = (238, 241, 246)
MUTED = (132, 142, 160)
FAINT = (84, 93, 110)
CPU = (56, 189, 248)
GPU = (52, 211, 153)
MEMORY = (167, 139, 250)
DISK = (251, 191, 36)
UP = (251, 146, 60)
DOWN = (45, 212, 191)
HOT = (248, 93, 93)
WARM = (251, 176, 59)
COOL = (134, 239, 172)
SOURCE_COLOURS = {"aida64": (74, 222, 128), "local": CPU, "mock": WARM}

WEEKDAYS = ("MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY", "SUNDAY")
MONTHS = ("JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC")

W, H = 720, 1280
M = 28  # outer margin
GAP = 16
PAD = 22  # inside a card

HEADER_Y = 28
GAUGE_CARD = (M, 220, (W - 2 * M - GAP) // 2, 440)  # x, y, w, h of the left one
MEMORY_CARD = (M, 676, W - 2 * M, 140)
DISK_CARD = (M, 832, W - 2 * M, 222)
NET_CARD = (M, 1070, W - 2 * M, H - M - 1070)

GAUGE_R = 128
GAUGE_TOP = 66  # ring top below the card's top
STATS_Y = 404  # baseline of temperature and clock in a gauge card
GAUGE_W = 20
SUPERSAMPLE = 2  # Pillow's arcs have no anti-aliasing; draw them at 2x and reduce


# Sample values come from sensors, AIDA64 text and user scripts; anything
# that is not a finite number reads as the default instead of raising.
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


def _needs_cjk(text):
    return any(ord(c) >= 0x1100 for c in text)


def _font(size, bold=False, text=""):
    return draw_utils.load_font(size, bold, cjk=_needs_cjk(text))


def _fit(text, font, max_w):
    """The text, cut short with an ellipsis so that it fits max_w pixels."""
    if font.getlength(text) <= max_w:
        return text
    while text and font.getlength(text + "\u2026") > max_w:
        text = text[:-1]
    return text.rstrip() + "\u2026"


def _temp_text(value):
    v = _num(value)
    return f"{v:.0f}\u00b0C" if 0 < v < 1000 else "--"


def _temp_colour(value):
    v = _num(value)
    if v <= 0:
        return MUTED
    if v < 60:
        return COOL
    return draw_utils.mix(WARM, HOT, (v - 70) / 15)


def _clock_parts(mhz):
    """(number, unit) of a clock in MHz; ("--", "") when unknown."""
    v = _num(mhz)
    if v <= 0:
        return "--", ""
    if v >= 1000:
        return f"{v / 1000:.2f}", "GHz"
    return f"{v:.0f}", "MHz"


def _number_with_unit(draw, cx, baseline, number, unit, big, small):
    """Draws "55" large and "%" small, the pair centred on cx."""
    width = big.getlength(number) + 2 + small.getlength(unit)
    left = cx - width / 2
    draw.text((left, baseline), number, font=big, fill=TEXT, anchor="ls")
    draw.text((left + big.getlength(number) + 2, baseline), unit, font=small, fill=MUTED, anchor="ls")


def _load_colour(accent, percent):
    # The accent warms towards red only under heavy load.
    return draw_utils.mix(accent, HOT, (percent - 80) / 20)


def _gb(value):
    return f"{value:.0f}" if abs(value - round(value)) < 0.05 else f"{value:.1f}"


def _memory(snap):
    used_gb = max(0.0, _num(getattr(snap, "ram_used_mb", 0))) / 1024
    total_gb = max(0.0, _num(getattr(snap, "ram_total_gb", 0)))
    if total_gb > 0:
        used_gb = min(used_gb, total_gb)
    percent = _num(getattr(snap, "ram_percent", 0))
    if percent <= 0 and total_gb > 0:
        percent = used_gb / total_gb * 100
    percent = min(100.0, max(0.0, percent))
    amount = f"{used_gb:.1f} / {_gb(total_gb)} GB" if total_gb > 0 else f"{used_gb:.1f} GB"
    return percent, amount


def _disks(snap, limit=3):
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


def _rate(value):
    return draw_utils.fmt_net(max(0.0, _num(value)))


def _card(draw, box, radius=18):
    x, y, w, h = box
    draw.rounded_rectangle((x, y, x + w - 1, y + h - 1), radius, fill=CARD, outline=CARD_EDGE)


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


class ClassicPortrait(Theme):
    id = "classic_portrait"
    name = "Classic"
    description = "Processor and graphics gauges, memory, drives, network and the time on a tall screen"
    width = W
    height = H

    def __init__(self):
        self._background = None
        self._gauge_tile = None

    def _build_background(self):
        img = Image.new("RGB", (W, H), BG)
        d = ImageDraw.Draw(img)
        gx, gy, gw, gh = GAUGE_CARD
        label = _font(24, True)
        small = _font(17, True)
        for i, (tag, colour) in enumerate((("CPU", CPU), ("GPU", GPU))):
            x = gx + i * (gw + GAP)
            _card(d, (x, gy, gw, gh))
            d.text((x + PAD, gy + 44), tag, font=label, fill=colour, anchor="ls")
            col = gw // 2
            d.text((x + PAD, gy + STATS_Y - 44), "TEMP", font=small, fill=MUTED, anchor="ls")
            d.text((x + col + 10, gy + STATS_Y - 44), "CLOCK", font=small, fill=MUTED, anchor="ls")
            d.line((x + col - 4, gy + STATS_Y - 62, x + col - 4, gy + STATS_Y + 8), fill=CARD_EDGE)
        for box, tag, colour in ((MEMORY_CARD, "MEMORY", MEMORY), (DISK_CARD, "STORAGE", DISK),
                                 (NET_CARD, "NETWORK", DOWN)):
            _card(d, box)
            d.text((box[0] + PAD, box[1] + 44), tag, font=label, fill=colour, anchor="ls")
        x, y, w, h = NET_CARD
        half = w // 2
        _triangle(d, x + PAD + 9, y + 89, 18, True, UP)
        d.text((x + PAD + 28, y + 96), "UPLOAD", font=small, fill=MUTED, anchor="ls")
        _triangle(d, x + half + PAD + 9, y + 89, 18, False, DOWN)
        d.text((x + half + PAD + 28, y + 96), "DOWNLOAD", font=small, fill=MUTED, anchor="ls")
        d.line((x + half, y + 72, x + half, y + h - 26), fill=CARD_EDGE)
        return img

    def _build_gauge_tile(self):
        side = (GAUGE_R + 2) * 2 * SUPERSAMPLE
        return Image.new("RGB", (side, side), CARD)

    def _gauge(self, img, cx, cy, percent, colour):
        tile = self._gauge_tile.copy()
        d = ImageDraw.Draw(tile)
        s = SUPERSAMPLE
        c = (GAUGE_R + 2) * s
        r, w = GAUGE_R * s, GAUGE_W * s
        mid = r - w / 2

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
        img.paste(tile.reduce(s), (cx - GAUGE_R - 2, cy - GAUGE_R - 2))

    def render(self, snap, now, t=0.0):
        if self._background is None:
            self._gauge_tile = self._build_gauge_tile()
            self._background = self._build_background()
        img = self._background.copy()
        d = ImageDraw.Draw(img)
        self._header(d, snap, now)
        gx, gy, gw, _gh = GAUGE_CARD
        self._processor(img, d, gx, gy, gw, "PROCESSOR", CPU, getattr(snap, "cpu_name", ""), "CPU",
                        getattr(snap, "cpu_usage", 0), getattr(snap, "cpu_temp", 0),
                        getattr(snap, "cpu_clock", 0))
        self._processor(img, d, gx + gw + GAP, gy, gw, "GRAPHICS", GPU, getattr(snap, "gpu_name", ""),
                        "GPU", getattr(snap, "gpu_usage", 0), getattr(snap, "gpu_temp", 0),
                        getattr(snap, "gpu_clock", 0))
        self._memory(d, snap)
        self._storage(d, snap)
        self._network(d, snap)
        return img

    def _header(self, d, snap, now):
        try:
            hh, mm, ss = now.hour, now.minute, now.second
            date = f"{WEEKDAYS[now.weekday()]}  {now.day} {MONTHS[now.month - 1]} {now.year}"
        except Exception:
            hh = mm = ss = None
            date = ""
        big = _font(112, True)
        base = HEADER_Y + 108
        clock = "--:--" if hh is None else f"{hh:02d}:{mm:02d}"
        d.text((M - 4, base), clock, font=big, fill=TEXT, anchor="ls")
        right_of_clock = M - 4 + big.getlength(clock)
        if ss is not None:
            d.text((right_of_clock + 8, base), f"{ss:02d}", font=_font(40, True), fill=FAINT, anchor="ls")
        d.text((M, base + 42), date, font=_font(24, True), fill=MUTED, anchor="ls")

        right = W - M
        room = W - M - (right_of_clock + 80)
        host = _text(getattr(snap, "host", ""), "HOST")
        host_font = _font(26, True, host)
        d.text((right, HEADER_Y + 40), _fit(host, host_font, room), font=host_font, fill=TEXT, anchor="rs")

        source = _text(getattr(snap, "source", ""), "?")
        src_font = _font(20, True, source)
        src_text = _fit(source.upper(), src_font, room - 24)
        d.text((right, HEADER_Y + 82), src_text, font=src_font, fill=MUTED, anchor="rs")
        dot_x = right - src_font.getlength(src_text) - 16
        colour = SOURCE_COLOURS.get(source.lower(), FAINT)
        d.ellipse((dot_x - 6, HEADER_Y + 68, dot_x + 6, HEADER_Y + 80), fill=colour)

        fps = _num(getattr(snap, "fps", 0))
        fps_text = f"{fps:.1f} fps" if 0 < fps < 1e6 else "-- fps"
        d.text((right, base + 42), fps_text, font=_font(24, True), fill=MUTED, anchor="rs")

    def _processor(self, img, d, x, y, w, kind, accent, name, default_name, usage, temp, clock):
        inner = w - 2 * PAD
        tag_w = 60
        name = _text(name, default_name)
        subtitle = kind if name.upper() == default_name else name
        sub_font = _font(18, False, subtitle)
        d.text((x + w - PAD, y + 44), _fit(subtitle, sub_font, inner - tag_w), font=sub_font,
               fill=MUTED, anchor="rs")

        percent = _pct(usage)
        cx, cy = x + w // 2, y + GAUGE_TOP + GAUGE_R
        self._gauge(img, cx, cy, percent, _load_colour(accent, percent))
        _number_with_unit(d, cx, cy + 10, f"{percent:.0f}", "%", _font(64, True), _font(30, True))
        d.text((cx, cy + 46), "LOAD", font=_font(17, True), fill=MUTED, anchor="ms")

        col = w // 2
        value = _font(30, True)
        temp_text = _temp_text(temp)
        d.text((x + PAD, y + STATS_Y), _fit(temp_text, value, col - PAD - 12), font=value,
               fill=_temp_colour(temp), anchor="ls")
        number, unit = _clock_parts(clock)
        left = x + col + 10
        if unit:
            unit_font = _font(18, True)
            room = x + w - PAD - left - unit_font.getlength(" " + unit)
            number = _fit(number, value, room)
            d.text((left, y + STATS_Y), number, font=value, fill=TEXT, anchor="ls")
            d.text((left + value.getlength(number + " "), y + STATS_Y), unit, font=unit_font,
                   fill=MUTED, anchor="ls")
        else:
            d.text((left, y + STATS_Y), number, font=value, fill=MUTED, anchor="ls")

    def _memory(self, d, snap):
        x, y, w, _h = MEMORY_CARD
        percent, amount = _memory(snap)
        d.text((x + w - PAD, y + 48), f"{percent:.0f}%", font=_font(44, True), fill=TEXT, anchor="rs")
        amount_font = _font(22, True)
        d.text((x + PAD + 150, y + 44), _fit(amount, amount_font, w - 2 * PAD - 150 - 120),
               font=amount_font, fill=MUTED, anchor="ls")
        _bar(d, x + PAD, y + 84, x + w - PAD, y + 106, percent / 100, _load_colour(MEMORY, percent))

    def _storage(self, d, snap):
        x, y, w, _h = DISK_CARD
        disks = _disks(snap)
        if not disks:
            d.text((x + w // 2, y + 140), "No drives reported", font=_font(24), fill=FAINT, anchor="ms")
            return
        pct_font = _font(26, True)
        label_w, pct_w = 96, 100
        for i, (label, percent) in enumerate(disks):
            base = y + 98 + i * 48
            face = _font(26, True, label)
            d.text((x + PAD, base), _fit(label, face, label_w - 8), font=face, fill=TEXT, anchor="ls")
            d.text((x + w - PAD, base), f"{percent:.0f}%", font=pct_font, fill=TEXT, anchor="rs")
            colour = DISK if percent < 90 else HOT
            _bar(d, x + PAD + label_w, base - 17, x + w - PAD - pct_w, base - 1, percent / 100, colour)

    def _network(self, d, snap):
        x, y, w, _h = NET_CARD
        half = w // 2
        value = _font(44, True)
        for i, v in enumerate((getattr(snap, "net_up_kb", 0), getattr(snap, "net_down_kb", 0))):
            left = x + PAD + i * half
            d.text((left, y + 148), _fit(_rate(v), value, half - 2 * PAD), font=value, fill=TEXT,
                   anchor="ls")

