"""Strip: every figure in one row, for 1920x480 bar screens.

The frame is always 1920x480: right for a panel whose native buffer is
1920x480 mounted at 0 or 180 degrees, and for one whose buffer is 480x1920
(as many bar screens report) mounted at 90 or 270 degrees. Which of the two
a panel is, only the panel knows, so the theme asks for no mounting.

Six columns from left to right: the time, processor, graphics, memory,
drives and network. Each column has its name on top, its main figure in
the middle and its details on one shared line at the bottom, so the eye
can run along the row.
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
NET_BASE = 210  # baseline of the upload rate; the download's is NET_PITCH below
NET_PITCH = 138


def _live_boxes():
    """Where a frame draws over the background, with room to spare: in each
    column, from its first line of figures to its last (the drives' rows
    end above the bottom line). Only these are copied back for a frame."""
    tops = {"clock": 150, "cpu": TITLE_Y - 22, "gpu": TITLE_Y - 22, "memory": 156,
            "storage": TITLE_Y + 44, "network": NET_BASE - 46}
    bottoms = {"storage": VALUE_Y - 28, "network": NET_BASE + NET_PITCH + 12}
    return [(x + PAD - 8, tops[key], x + w - PAD + 8, bottoms.get(key, VALUE_Y + 12))
            for key, (x, w) in COLUMNS.items()]


class BarStrip(Theme):
    id = "bar_strip"
    name = "Strip"
    description = "The time, processor, graphics, memory, drives and network in one row"
    width = W
    height = H

    def __init__(self):
        self._background = None
        self._backdrop = None
        self._rings = {}
        self._stamps = kit.Stamps()

    def render(self, snap, now, t=0.0):
        if self._backdrop is None:
            self._background = self._build_background()
            self._backdrop = kit.Backdrop(self._background, _live_boxes())
        img = self._backdrop.canvas()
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
        title = kit.font_for(22, True)
        small = kit.font_for(16, True)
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
            base = NET_BASE - 60 + i * NET_PITCH
            kit.triangle(d, x + PAD + 8, base - 6, 16, i == 0, colour)
            d.text((x + PAD + 24, base), label, font=small, fill=FAINT, anchor="ls")
        return img

    def _gauge(self, img, cx, cy, percent, colour):
        s = SUPERSAMPLE
        box = (cx - GAUGE_R - 2, cy - GAUGE_R - 2, cx + GAUGE_R + 2, cy + GAUGE_R + 2)
        ring = self._rings.get(cx)
        if ring is None:
            # The columns sit on a gradient: each gauge has a blank tile cut
            # from the background where it goes, enlarged once. The ring's
            # open bottom stays out of the paste, leaving room below.
            side = (GAUGE_R + 2) * 2 * s
            blank = self._background.crop(box).resize((side, side))
            bottom = (GAUGE_R + 2 + round(GAUGE_R * 0.75)) * s
            ring = self._rings[cx] = kit.Ring(blank, (GAUGE_R + 2) * s, GAUGE_R * s, GAUGE_W * s,
                                              TRACK, s, (0, 0, side, bottom))
        ring.paste(img, box[:2], percent, colour)

    def _clock(self, img, snap, now):
        text = functools.partial(self._stamps.draw, ground=self._backdrop)
        x, w = COLUMNS["clock"]
        try:
            clock = f"{int(now.hour):02d}:{int(now.minute):02d}"
            seconds = f"{int(now.second):02d}"
            date = f"{WEEKDAYS[now.weekday()]}  {now.day} {MONTHS[now.month - 1]} {now.year}"
        except Exception:
            clock, seconds, date = "--:--", "", ""
        big = kit.font_for(100, True)
        left = x + PAD - 4
        text(img, (left, 236), clock, big, TEXT)
        text(img, (left + kit.length(clock, big) + 6, 236), seconds, kit.font_for(36, True), FAINT)
        text(img, (x + PAD, 290), date, kit.font_for(26, True), MUTED)

        host = kit.one_line(getattr(snap, "host", ""), "HOST")
        host_font = kit.font_for(22, True, host)
        text(img, (x + PAD, LABEL_Y), kit.fit(host, host_font, w - 2 * PAD), host_font, MUTED)
        source = kit.one_line(getattr(snap, "source", ""), "?")
        src_font = kit.font_for(20, True, source)
        src_text = kit.fit(source.upper(), src_font, 150)
        colour = SOURCE_COLOURS.get(source.lower(), FAINT)
        ImageDraw.Draw(img).ellipse((x + PAD, VALUE_Y - 15, x + PAD + 10, VALUE_Y - 5), fill=colour)
        text(img, (x + PAD + 18, VALUE_Y), src_text, src_font, MUTED)
        fps = kit.num(getattr(snap, "fps", 0))
        fps_text = f"{fps:.1f} fps" if 0 < fps < 1e6 else "-- fps"
        text(img, (x + w - PAD, VALUE_Y), fps_text, src_font, MUTED, "rs")

    def _processor(self, img, key, accent, name, usage, temp, clock):
        # The figures inside the gauge lie on the gauge's own tile, not on
        # the backdrop: they are blended where they are drawn.
        text = self._stamps.draw
        ground_text = functools.partial(self._stamps.draw, ground=self._backdrop)
        x, w = COLUMNS[key]
        tag = key.upper()
        name = kit.one_line(name, tag)
        if name.upper() != tag:  # collectors leave "CPU"/"GPU" when they know no model
            font = kit.font_for(16, False, name)
            room = w - 2 * PAD - kit.length(tag, kit.font_for(22, True)) - 14
            ground_text(img, (x + w - PAD, TITLE_Y), kit.fit_model(name, font, room), font, MUTED,
                        "rs")
        percent = kit.pct(usage)
        cx = x + w // 2
        self._gauge(img, cx, GAUGE_CY, percent, kit.load_colour(accent, percent))
        big, small = kit.font_for(58, True), kit.font_for(26, True)
        number = f"{percent:.0f}"
        left = cx - (kit.length(number, big) + 2 + kit.length("%", small)) / 2
        text(img, (left, GAUGE_CY + 18), number, big, TEXT)
        text(img, (left + kit.length(number, big) + 2, GAUGE_CY + 18), "%", small, MUTED)

        value = kit.font_for(28, True)
        ground_text(img, (x + PAD, VALUE_Y), kit.fit(kit.temp_text(temp), value, w // 2 - PAD - 8),
                    value, kit.temp_colour(temp, FAINT))
        number, unit = kit.clock_parts(clock)
        left = x + w // 2 + 8
        if unit:
            unit_font = kit.font_for(16, True)
            number = kit.fit(number, value, x + w - PAD - left - kit.length(" " + unit, unit_font))
            ground_text(img, (left, VALUE_Y), number, value, TEXT)
            ground_text(img, (left + kit.length(number + " ", value), VALUE_Y), unit, unit_font, MUTED)
        else:
            ground_text(img, (left, VALUE_Y), number, value, FAINT)

    def _memory(self, img, d, snap):
        text = functools.partial(self._stamps.draw, ground=self._backdrop)
        x, w = COLUMNS["memory"]
        percent, used_gb, total_gb = kit.memory(snap)
        big, small = kit.font_for(88, True), kit.font_for(38, True)
        number = f"{percent:.0f}"
        text(img, (x + PAD - 4, 232), number, big, TEXT)
        text(img, (x + PAD - 4 + kit.length(number, big) + 4, 232), "%", small, MUTED)
        kit.bar(d, x + PAD, 270, x + w - PAD, 290, percent / 100, kit.load_colour(MEMORY, percent), TRACK)
        value = kit.font_for(28, True)
        used = f"{used_gb:.1f}"
        total = f" / {kit.gb(total_gb)} GB" if total_gb > 0 else " GB"
        used = kit.fit(used, value, w - 2 * PAD - 120)
        text(img, (x + PAD, VALUE_Y), used, value, TEXT)
        unit_font = kit.font_for(20, True)
        text(img, (x + PAD + kit.length(used, value), VALUE_Y),
             kit.fit(total, unit_font, w - 2 * PAD - kit.length(used, value)), unit_font, MUTED)

    def _storage(self, img, d, snap):
        text = functools.partial(self._stamps.draw, ground=self._backdrop)
        x, w = COLUMNS["storage"]
        disks = kit.disks(snap)
        if not disks:
            text(img, (x + w // 2, 250), "No drives", kit.font_for(24), FAINT, "ms")
            return
        label_font = kit.font_for(26, True)
        pitch = 100
        # The rows sit centred between the column's name and its foot.
        first = (TITLE_Y + VALUE_Y - (len(disks) - 1) * pitch) // 2 + 6
        for i, (label, percent) in enumerate(disks):
            base = first + i * pitch
            face = kit.font_for(26, True, label)
            text(img, (x + PAD, base), kit.fit(label, face, w - 2 * PAD - 80), face, TEXT)
            text(img, (x + w - PAD, base), f"{percent:.0f}%", label_font, MUTED, "rs")
            kit.bar(d, x + PAD, base + 12, x + w - PAD, base + 26, percent / 100,
                 DISK if percent < 90 else HOT, TRACK)

    def _network(self, img, snap):
        x, w = COLUMNS["network"]
        value, unit_font = kit.font_for(48, True), kit.font_for(22, True)
        rates = (getattr(snap, "net_up_kb", 0), getattr(snap, "net_down_kb", 0))
        for i, kb in enumerate(rates):
            # "120 KB/S" as a large figure and a small unit
            number, _, unit = draw_utils.fmt_net(max(0.0, kit.num(kb))).partition(" ")
            base = NET_BASE + i * NET_PITCH
            unit_w = kit.length(" " + unit, unit_font)
            number = kit.fit(number, value, w - 2 * PAD - unit_w)
            self._stamps.draw(img, (x + PAD, base), number, value, TEXT, ground=self._backdrop)
            unit_x = x + PAD + kit.length(number, value) + kit.length(" ", unit_font)
            self._stamps.draw(img, (unit_x, base), unit, unit_font, MUTED, ground=self._backdrop)
