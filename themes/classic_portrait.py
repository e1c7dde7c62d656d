"""Classic: a tall system monitor for a portrait screen.

The time and date on top, processor and graphics gauges side by side, then
memory, up to three drives and the network rates, each on a card of its
own. Drawn at 720x1280, the native buffer of the common 9:16 panels, so
the host sends the frame as it is when the panel stands upright (or upside
down, turned whole). On its side such a panel would get this frame
stretched, so picking the theme sets the mounting back to upright.
"""

import functools
import os
import types

from PIL import Image, ImageDraw

from app.themes import draw_utils
from app.themes.base import Theme


def _kit():
    # The helpers the shipped themes share, in _theme_kit.py beside this
    # file: its "_" keeps discovery from taking it for a theme.
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_theme_kit.py")
    module = types.ModuleType("_theme_kit")
    with open(path, encoding="utf-8") as f:
        exec(compile(f.read(), path, "exec"), module.__dict__)
    return module


kit = _kit()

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
SOURCE_COLOURS = {"aida64": (74, 222, 128), "local": CPU, "mock": WARM}

WEEKDAYS = ("MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY", "SUNDAY")
MONTHS = ("JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC")

W, H = 720, 1280
M = 28  # outer margin
GAP = 16  # between cards
PAD = 22  # inside a card
TITLE_Y = 44  # baseline of a card's title

# Cards as (x, y, w, h); GAUGE_CARD is the left one of the pair.
GAUGE_CARD = (M, 220, (W - 2 * M - GAP) // 2, 440)
MEMORY_CARD = (M, 676, W - 2 * M, 140)
DISK_CARD = (M, 832, W - 2 * M, 222)
NET_CARD = (M, 1070, W - 2 * M, H - M - 1070)

GAUGE_R = 128
GAUGE_W = 20
GAUGE_TOP = 66  # top of the ring below the card's top
STATS_Y = 404  # baseline of temperature and clock in a gauge card
DISK_PITCH = 48
# The header's parts: the time, host and source above HEADER_SPLIT_Y, and
# below it the date left and the frame rate right of HEADER_SPLIT_X.
HEADER_SPLIT_Y = 150
HEADER_SPLIT_X = 456
# Pillow draws arcs without anti-aliasing: gauges are drawn at twice the
# size on a tile of the card's colour and reduced.
SUPERSAMPLE = 2


def _memory(snap):
    """(percent, "used / total GB")."""
    percent, used_gb, total_gb = kit.memory(snap)
    amount = f"{used_gb:.1f} / {kit.gb(total_gb)} GB" if total_gb > 0 else f"{used_gb:.1f} GB"
    return percent, amount


def _rate(value):
    return draw_utils.fmt_net(max(0.0, kit.num(value)))


def _live_boxes():
    """Where a frame draws over the background, with room to spare, by the
    part drawn there: the header (the date's line split from the rate's
    beside it), and in each card the lines of figures and the bars. The
    gauges paste their whole tile, which holds the figures inside them."""
    gx, gy, gw, _gh = GAUGE_CARD
    # The longest date ends left of HEADER_SPLIT_X, the widest rate starts right of it.
    boxes = {"header": [(0, 0, W, HEADER_SPLIT_Y), (0, HEADER_SPLIT_Y, HEADER_SPLIT_X, gy - 8)],
             "fps": [(HEADER_SPLIT_X, HEADER_SPLIT_Y, W, gy - 8)]}
    for i, x in enumerate((gx, gx + gw + GAP)):
        boxes[f"subtitle{i}"] = [(x + PAD - 2, gy + 8, x + gw - PAD + 2, gy + TITLE_Y + 14)]
        boxes[f"stats{i}"] = [(x + PAD - 2, gy + STATS_Y - 36, x + gw - PAD + 2, gy + STATS_Y + 12)]
    x, y, w, _h = MEMORY_CARD
    boxes["memory"] = [(x + PAD + 140, y + 4, x + w - PAD + 2, y + 62)]
    boxes["memory_bar"] = [(x + PAD - 1, y + 84, x + w - PAD + 2, y + 111)]
    x, y, w, h = DISK_CARD
    boxes["disks"] = [(x + PAD - 2, y + TITLE_Y + 12, x + w - PAD + 2, y + h - 6)]
    x, y, w, _h = NET_CARD
    half = w // 2
    boxes["net0"] = [(x + PAD - 2, y + 100, x + half - 4, y + 166)]
    boxes["net1"] = [(x + half + 4, y + 100, x + w - PAD + 2, y + 166)]
    return boxes


def _gauge_tiles():
    """The gauges' tiles, which the ring pastes whole."""
    gx, gy, gw, _gh = GAUGE_CARD
    tiles = {}
    for i, x in enumerate((gx, gx + gw + GAP)):
        cx, cy = x + gw // 2, gy + GAUGE_TOP + GAUGE_R
        tiles[f"gauge{i}"] = [(cx - GAUGE_R - 2, cy - GAUGE_R - 2, cx + GAUGE_R + 2, cy + GAUGE_R + 2)]
    return tiles


def _card(draw, box, radius=18):
    x, y, w, h = box
    draw.rounded_rectangle((x, y, x + w - 1, y + h - 1), radius, fill=CARD, outline=CARD_EDGE)


class ClassicPortrait(Theme):
    id = "classic_portrait"
    name = "Classic"
    description = "Gauges for processor and graphics, memory, drives, network and the time"
    width = W
    height = H
    preferred_orientation = 0

    def __init__(self):
        self._backdrop = None
        self._ring = None
        self._stamps = kit.Stamps()

    def render(self, snap, now, t=0.0):
        if self._backdrop is None:
            side = (GAUGE_R + 2) * 2 * SUPERSAMPLE
            blank = Image.new("RGB", (side, side), CARD)
            s = SUPERSAMPLE
            self._ring = kit.Ring(blank, (GAUGE_R + 2) * s, GAUGE_R * s, GAUGE_W * s, TRACK, s)
            self._backdrop = kit.Backdrop(self._build_background(), _live_boxes(), _gauge_tiles())
        # Each part is drawn again only when what it shows changed.
        img = self._backdrop.frame()
        self._header(img, snap, now)
        gx, gy, gw, _gh = GAUGE_CARD
        self._processor(img, 0, gx, "PROCESSOR", "CPU", CPU, getattr(snap, "cpu_name", ""),
                        getattr(snap, "cpu_usage", 0), getattr(snap, "cpu_temp", 0),
                        getattr(snap, "cpu_clock", 0))
        self._processor(img, 1, gx + gw + GAP, "GRAPHICS", "GPU", GPU, getattr(snap, "gpu_name", ""),
                        getattr(snap, "gpu_usage", 0), getattr(snap, "gpu_temp", 0),
                        getattr(snap, "gpu_clock", 0))
        self._memory(img, snap)
        self._storage(img, snap)
        self._network(img, snap)
        return img

    def _build_background(self):
        img = Image.new("RGB", (W, H), BG)
        d = ImageDraw.Draw(img)
        title = kit.font_for(24, True)
        small = kit.font_for(17, True)
        gx, gy, gw, gh = GAUGE_CARD
        for i, (tag, colour) in enumerate((("CPU", CPU), ("GPU", GPU))):
            x = gx + i * (gw + GAP)
            col = x + gw // 2
            _card(d, (x, gy, gw, gh))
            d.text((x + PAD, gy + TITLE_Y), tag, font=title, fill=colour, anchor="ls")
            d.text((x + PAD, gy + STATS_Y - 44), "TEMP", font=small, fill=MUTED, anchor="ls")
            d.text((col + 10, gy + STATS_Y - 44), "CLOCK", font=small, fill=MUTED, anchor="ls")
            d.line((col - 4, gy + STATS_Y - 62, col - 4, gy + STATS_Y + 8), fill=CARD_EDGE)
        for box, tag, colour in ((MEMORY_CARD, "MEMORY", MEMORY), (DISK_CARD, "STORAGE", DISK),
                                 (NET_CARD, "NETWORK", DOWN)):
            _card(d, box)
            d.text((box[0] + PAD, box[1] + TITLE_Y), tag, font=title, fill=colour, anchor="ls")
        x, y, w, h = NET_CARD
        half = w // 2
        for i, (label, colour) in enumerate((("UPLOAD", UP), ("DOWNLOAD", DOWN))):
            left = x + PAD + i * half
            kit.triangle(d, left + 9, y + 89, 18, i == 0, colour)
            d.text((left + 28, y + 96), label, font=small, fill=MUTED, anchor="ls")
        d.line((x + half, y + 72, x + half, y + h - 26), fill=CARD_EDGE)
        return img

    def _header(self, img, snap, now):
        try:
            hh, mm, ss = int(now.hour), int(now.minute), int(now.second)
            date = f"{WEEKDAYS[now.weekday()]}  {now.day} {MONTHS[now.month - 1]} {now.year}"
        except Exception:
            hh = mm = ss = None
            date = ""
        clock = "--:--" if hh is None else f"{hh:02d}:{mm:02d}"
        host = kit.one_line(getattr(snap, "host", ""), "HOST")
        source = kit.one_line(getattr(snap, "source", ""), "?")
        self._backdrop.part(img, "header", (clock, ss, date, host, source), self._draw_header, img,
                            clock, ss, date, host, source)

        fps = kit.num(getattr(snap, "fps", 0))
        fps_text = f"{fps:.1f} fps" if 0 < fps < 1e6 else "-- fps"
        self._backdrop.part(img, "fps", fps_text, self._stamps.draw, img, (W - M, 178), fps_text,
                            kit.font_for(24, True), MUTED, "rs", BG)

    def _draw_header(self, img, clock, ss, date, host, source):
        text = functools.partial(self._stamps.draw, ground=BG)
        base = 136
        big = kit.font_for(112, True)
        text(img, (M - 4, base), clock, big, TEXT)
        clock_right = M - 4 + kit.length(clock, big)
        if ss is not None:
            text(img, (clock_right + 8, base), f"{ss:02d}", kit.font_for(40, True), FAINT)
        text(img, (M, base + 42), date, kit.font_for(24, True), MUTED)

        right = W - M
        room = right - (clock_right + 80)
        host_font = kit.font_for(26, True, host)
        text(img, (right, 68), kit.fit(host, host_font, room), host_font, TEXT, "rs")

        src_font = kit.font_for(20, True, source)
        src_text = kit.fit(source.upper(), src_font, room - 24)
        text(img, (right, 110), src_text, src_font, MUTED, "rs")
        dot_x = right - kit.length(src_text, src_font) - 16
        colour = SOURCE_COLOURS.get(source.lower(), FAINT)
        ImageDraw.Draw(img).ellipse((dot_x - 6, 96, dot_x + 6, 108), fill=colour)

    def _processor(self, img, i, x, kind, tag, accent, name, usage, temp, clock):
        part = self._backdrop.part
        name = kit.one_line(name, tag)
        part(img, f"subtitle{i}", name, self._draw_subtitle, img, x, kind, tag, name)

        percent = kit.pct(usage)
        colour = kit.load_colour(accent, percent)
        # The ring shows whole degrees of the figure, its text whole percents.
        part(img, f"gauge{i}", (self._ring.sweep(percent), f"{percent:.0f}", colour), self._draw_gauge,
             img, x, percent, colour)

        temp_text = kit.temp_text(temp)
        temp_colour = kit.temp_colour(temp, FAINT)
        number, unit = kit.clock_parts(clock)
        part(img, f"stats{i}", (temp_text, temp_colour, number, unit), self._draw_stats, img, x,
             temp_text, temp_colour, number, unit)

    def _draw_subtitle(self, img, x, kind, tag, name):
        _gx, y, w, _h = GAUGE_CARD
        # Collectors leave the default "CPU"/"GPU"; a real model name is shown.
        subtitle = kind if name.upper() == tag else name
        sub_font = kit.font_for(18, False, subtitle)
        subtitle = kit.fit_model(subtitle, sub_font, w - 2 * PAD - 60)
        self._stamps.draw(img, (x + w - PAD, y + TITLE_Y), subtitle, sub_font, MUTED, "rs",
                          ground=CARD)

    def _draw_gauge(self, img, x, percent, colour):
        text = functools.partial(self._stamps.draw, ground=CARD)
        _gx, y, w, _h = GAUGE_CARD
        cx, cy = x + w // 2, y + GAUGE_TOP + GAUGE_R
        self._ring.paste(img, (cx - GAUGE_R - 2, cy - GAUGE_R - 2), percent, colour)
        big, small = kit.font_for(64, True), kit.font_for(30, True)
        number = f"{percent:.0f}"
        left = cx - (kit.length(number, big) + 2 + kit.length("%", small)) / 2
        text(img, (left, cy + 10), number, big, TEXT)
        text(img, (left + kit.length(number, big) + 2, cy + 10), "%", small, MUTED)
        text(img, (cx, cy + 46), "LOAD", kit.font_for(17, True), MUTED, "ms")

    def _draw_stats(self, img, x, temp_text, temp_colour, number, unit):
        text = functools.partial(self._stamps.draw, ground=CARD)
        _gx, y, w, _h = GAUGE_CARD
        col = x + w // 2
        value = kit.font_for(30, True)
        text(img, (x + PAD, y + STATS_Y), kit.fit(temp_text, value, w // 2 - PAD - 12), value,
             temp_colour)
        left = col + 10
        if unit:
            unit_font = kit.font_for(18, True)
            number = kit.fit(number, value, x + w - PAD - left - kit.length(" " + unit, unit_font))
            text(img, (left, y + STATS_Y), number, value, TEXT)
            text(img, (left + kit.length(number + " ", value), y + STATS_Y), unit, unit_font, MUTED)
        else:
            text(img, (left, y + STATS_Y), number, value, FAINT)

    def _memory(self, img, snap):
        percent, amount = _memory(snap)
        self._backdrop.part(img, "memory", (percent, amount), self._draw_memory, img, percent, amount)
        colour = kit.load_colour(MEMORY, percent)
        self._backdrop.part(img, "memory_bar", (percent, colour), self._draw_memory_bar, img, percent,
                            colour)

    def _draw_memory(self, img, percent, amount):
        text = functools.partial(self._stamps.draw, ground=CARD)
        x, y, w, _h = MEMORY_CARD
        text(img, (x + w - PAD, y + 48), f"{percent:.0f}%", kit.font_for(44, True), TEXT, "rs")
        amount_font = kit.font_for(22, True)
        left = x + PAD + 150
        text(img, (left, y + TITLE_Y), kit.fit(amount, amount_font, x + w - PAD - 120 - left),
             amount_font, MUTED)

    def _draw_memory_bar(self, img, percent, colour):
        x, y, w, _h = MEMORY_CARD
        kit.bar(ImageDraw.Draw(img), x + PAD, y + 86, x + w - PAD, y + 108, percent / 100, colour,
                TRACK)

    def _storage(self, img, snap):
        disks = kit.disks(snap)
        self._backdrop.part(img, "disks", tuple(disks), self._draw_storage, img, disks)

    def _draw_storage(self, img, disks):
        text = functools.partial(self._stamps.draw, ground=CARD)
        x, y, w, h = DISK_CARD
        # The rows sit centred in the space below the title.
        top, bottom = y + TITLE_Y + 16, y + h - 14
        if not disks:
            text(img, (x + w // 2, (top + bottom) // 2 + 8), "No drives reported", kit.font_for(24), FAINT,
                 "ms")
            return
        d = ImageDraw.Draw(img)
        first = (top + bottom - len(disks) * DISK_PITCH) // 2 + 36
        percent_font = kit.font_for(26, True)
        label_w, percent_w = 96, 100
        for i, (label, percent) in enumerate(disks):
            base = first + i * DISK_PITCH
            face = kit.font_for(26, True, label)
            text(img, (x + PAD, base), kit.fit(label, face, label_w - 8), face, TEXT)
            text(img, (x + w - PAD, base), f"{percent:.0f}%", percent_font, TEXT, "rs")
            colour = DISK if percent < 90 else HOT
            kit.bar(d, x + PAD + label_w, base - 17, x + w - PAD - percent_w, base - 1, percent / 100,
                 colour, TRACK)

    def _network(self, img, snap):
        x, y, w, _h = NET_CARD
        half = w // 2
        value = kit.font_for(44, True)
        for i, kb in enumerate((getattr(snap, "net_up_kb", 0), getattr(snap, "net_down_kb", 0))):
            rate = kit.fit(_rate(kb), value, half - 2 * PAD)
            self._backdrop.part(img, f"net{i}", rate, self._stamps.draw, img,
                                (x + PAD + i * half, y + 148), rate, value, TEXT, "ls", CARD)
