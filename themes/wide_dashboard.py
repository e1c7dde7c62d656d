"""Dashboard: tiles with a minute of load and network history.

Made for 720x1280 panels in any mounting: upright or upside down the frame
is portrait, with the tiles stacked; turned on its side (90 or 270 degrees)
it is landscape, with the tiles side by side. Either way the frame has the
shape the host asks for, so the text stays upright and nothing is
stretched. While streaming, the history graphs gain one point a second; a
preview shows only the latest point.
"""

import functools
import os
import types
import threading
from collections import deque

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

BG = (10, 12, 18)
TILE = (21, 25, 34)
GRID = (36, 42, 55)
TRACK = (42, 48, 62)
TEXT = (236, 240, 246)
MUTED = (128, 139, 158)
FAINT = (82, 91, 108)
CPU = (96, 165, 250)
GPU = (244, 114, 182)
MEMORY = (192, 132, 252)
DISK = (250, 204, 21)
UP = (251, 146, 60)
DOWN = (34, 211, 238)
HOT = (248, 93, 93)
WARM = (251, 176, 59)
SOURCE_COLOURS = {"aida64": (74, 222, 128), "local": CPU, "mock": WARM}

WEEKDAYS = ("Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday")
MONTHS = ("January", "February", "March", "April", "May", "June", "July", "August",
          "September", "October", "November", "December")

LANDSCAPE = (1280, 720)
PORTRAIT = (720, 1280)

# Tile boxes (x, y, w, h) of each layout.
LAYOUTS = {
    LANDSCAPE: {
        "cpu": (24, 104, 290, 330),
        "gpu": (330, 104, 290, 330),
        "history": (636, 104, 620, 330),
        "memory": (24, 450, 290, 246),
        "storage": (330, 450, 290, 246),
        "network": (636, 450, 620, 246),
    },
    PORTRAIT: {
        "cpu": (24, 186, 328, 330),
        "gpu": (368, 186, 328, 330),
        "history": (24, 532, 672, 220),
        "memory": (24, 768, 328, 250),
        "storage": (368, 768, 328, 250),
        "network": (24, 1034, 672, 222),
    },
}

PAD = 20
TITLE_Y = 38
GAUGE_R = 100
GAUGE_W = 16
SUPERSAMPLE = 2  # Pillow's arcs are not anti-aliased: draw at 2x and reduce
HISTORY_POINTS = 60
HISTORY_STEP_S = 1.0
NET_SCALE_MIN_KB = 64.0  # the network graph's smallest full scale


def _kb(value):
    return max(0.0, kit.num(value))


def _orientation(orient):
    try:
        o = int(orient)
    except (TypeError, ValueError, OverflowError):
        return 0
    return o if o in (0, 90, 180, 270) else 0


class WideDashboard(Theme):
    id = "wide_dashboard"
    name = "Dashboard"
    description = "Gauges, a minute of load and network history, memory and drives"
    # The frame at 0 degrees; canvas_size gives the one for each mounting.
    width, height = PORTRAIT

    def __init__(self):
        self._backdrops = {}
        self._ring = None
        self._stamps = kit.Stamps()
        # (cpu %, gpu %, up KB/s, down KB/s), one entry per HISTORY_STEP_S of t.
        self._history = deque(maxlen=HISTORY_POINTS)
        self._history_t = 0.0
        # A preview and the stream may render this object at the same time.
        self._history_lock = threading.Lock()

    def canvas_size(self, orient):
        # The host asks for the panel's size with width and height swapped
        # when it is turned a quarter: a portrait panel on its side shows a
        # landscape frame.
        return LANDSCAPE if _orientation(orient) in (90, 270) else PORTRAIT

    def render(self, snap, now, t=0.0):
        return self.render_frame(snap, now, t, orient=0)

    def render_frame(self, snap, now, t=0.0, *, orient=0):
        size = self.canvas_size(orient)
        tiles = LAYOUTS[size]
        history = self._remember(snap, t)
        backdrop = self._backdrops.get(size)
        if backdrop is None:
            backdrop = self._backdrops[size] = kit.Backdrop(self._build_background(size),
                                                            self._live_boxes(size))
        img = backdrop.canvas()
        d = ImageDraw.Draw(img)
        self._header(img, size, snap, now)
        self._processor(img, tiles["cpu"], "CPU", CPU, getattr(snap, "cpu_name", ""),
                        getattr(snap, "cpu_usage", 0), getattr(snap, "cpu_temp", 0),
                        getattr(snap, "cpu_clock", 0))
        self._processor(img, tiles["gpu"], "GPU", GPU, getattr(snap, "gpu_name", ""),
                        getattr(snap, "gpu_usage", 0), getattr(snap, "gpu_temp", 0),
                        getattr(snap, "gpu_clock", 0))
        self._load_history(d, tiles["history"], history)
        self._memory(img, d, tiles["memory"], snap)
        self._storage(img, d, tiles["storage"], snap)
        self._network(img, d, tiles["network"], snap, history)
        return img

    def _remember(self, snap, t):
        """Adds the sample to the history; returns the history to draw."""
        t = kit.num(t)
        point = (kit.pct(getattr(snap, "cpu_usage", 0)), kit.pct(getattr(snap, "gpu_usage", 0)),
                 _kb(getattr(snap, "net_up_kb", 0)), _kb(getattr(snap, "net_down_kb", 0)))
        with self._history_lock:
            # t starts again from 0 when the stream reconnects, and previews
            # always pass 1.0: a step back means a new timeline.
            if self._history and t < self._history_t - HISTORY_STEP_S / 2:
                self._history.clear()
            if not self._history or t - self._history_t >= HISTORY_STEP_S:
                self._history.append(point)
                self._history_t = t
            else:
                # Between steps the newest point follows the sample, so the
                # graph's end always matches the figures beside it.
                self._history[-1] = point
            return list(self._history)

    def _build_background(self, size):
        img = Image.new("RGB", size, BG)
        d = ImageDraw.Draw(img)
        title = kit.font_for(18, True)
        small = kit.font_for(15, True)
        names = {"cpu": ("CPU", CPU), "gpu": ("GPU", GPU), "history": ("LOAD", CPU),
                 "memory": ("MEMORY", MEMORY), "storage": ("STORAGE", DISK),
                 "network": ("NETWORK", DOWN)}
        for key, (x, y, w, h) in LAYOUTS[size].items():
            label, colour = names[key]
            d.rounded_rectangle((x, y, x + w - 1, y + h - 1), 14, fill=TILE)
            d.rectangle((x + PAD, y + TITLE_Y - 13, x + PAD + 3, y + TITLE_Y), fill=colour)
            d.text((x + PAD + 12, y + TITLE_Y), label, font=title, fill=MUTED, anchor="ls")
        for key in ("cpu", "gpu"):
            x, y, w, h = LAYOUTS[size][key]
            d.text((x + PAD, y + h - 64), "TEMP", font=small, fill=FAINT, anchor="ls")
            d.text((x + w // 2 + 10, y + h - 64), "CLOCK", font=small, fill=FAINT, anchor="ls")
            d.line((x + w // 2 - 2, y + h - 80, x + w // 2 - 2, y + h - 22), fill=GRID)

        x, y, w, h = LAYOUTS[size]["history"]
        gx0, gy0, gx1, gy1 = self._graph_box(LAYOUTS[size]["history"])
        for frac in (0.0, 0.5, 1.0):
            gy = round(gy1 - (gy1 - gy0) * frac)
            d.line((gx0, gy, gx1, gy), fill=GRID)
            draw_utils.text_right(d, (gx0 - 8, gy - 8), f"{frac * 100:.0f}", small, FAINT)
        legend_x = x + w - PAD
        for label, colour in (("GPU", GPU), ("CPU", CPU)):
            lw = kit.length(label, title)
            d.text((legend_x, y + TITLE_Y), label, font=title, fill=MUTED, anchor="rs")
            d.ellipse((legend_x - lw - 18, y + TITLE_Y - 12, legend_x - lw - 8, y + TITLE_Y - 2),
                      fill=colour)
            legend_x -= lw + 40
        d.text((legend_x - 8, y + TITLE_Y), "LAST 60 S", font=small, fill=FAINT, anchor="rs")

        x, y, w, h = LAYOUTS[size]["network"]
        for i, (label, colour) in enumerate((("UPLOAD", UP), ("DOWNLOAD", DOWN))):
            base = y + 80 + i * 78
            kit.triangle(d, x + PAD + 8, base - 6, 16, i == 0, colour)
            d.text((x + PAD + 24, base), label, font=small, fill=FAINT, anchor="ls")
        gx0, gy0, gx1, gy1 = self._net_graph_box(LAYOUTS[size]["network"])
        d.line((gx0, gy1, gx1, gy1), fill=GRID)
        return img

    def _live_boxes(self, size):
        """Where a frame draws over the background, with room to spare. The
        gauges paste their whole tile, which holds the figures inside them."""
        tiles = LAYOUTS[size]
        boxes = [(0, 0, size[0], min(y for _x, y, _w, _h in tiles.values()) - 6)]
        for key in ("cpu", "gpu"):
            x, y, w, h = tiles[key]
            boxes.append((x + PAD - 2, y + 8, x + w - PAD + 2, y + TITLE_Y + 10))
            boxes.append((x + PAD - 2, y + h - 58, x + w - PAD + 2, y + h - 14))
        gx0, gy0, gx1, gy1 = self._graph_box(tiles["history"])
        boxes.append((gx0 - 8, gy0 - 8, gx1 + 8, gy1 + 8))
        for key in ("memory", "storage"):
            x, y, w, h = tiles[key]
            boxes.append((x + PAD - 2, y + TITLE_Y + 14, x + w - PAD + 2, y + h - 8))
        x, y, w, h = tiles["network"]
        gx0, gy0, gx1, gy1 = self._net_graph_box(tiles["network"])
        boxes.append((x + PAD - 2, y + 84, gx0 - 20, y + 208))
        boxes.append((gx0 - 8, gy0 - 28, gx1 + 8, gy1 + 8))
        return boxes

    @staticmethod
    def _graph_box(box):
        x, y, w, h = box
        return x + PAD + 30, y + TITLE_Y + 30, x + w - PAD, y + h - PAD - 6

    @staticmethod
    def _net_graph_box(box):
        x, y, w, h = box
        return x + PAD + 250, y + TITLE_Y + 30, x + w - PAD, y + h - PAD - 6

    def _gauge(self, img, cx, cy, percent, colour):
        ring = self._ring
        if ring is None:
            s = SUPERSAMPLE
            side = (GAUGE_R + 2) * 2 * s
            # The ring's open bottom stays out of the paste, leaving room below.
            bottom = (GAUGE_R + 2 + round(GAUGE_R * 0.75)) * s
            ring = self._ring = kit.Ring(Image.new("RGB", (side, side), TILE), (GAUGE_R + 2) * s,
                                         GAUGE_R * s, GAUGE_W * s, TRACK, s, (0, 0, side, bottom))
        ring.paste(img, (cx - GAUGE_R - 2, cy - GAUGE_R - 2), percent, colour)

    def _header(self, img, size, snap, now):
        text = functools.partial(self._stamps.draw, ground=BG)
        try:
            clock = f"{int(now.hour):02d}:{int(now.minute):02d}"
            seconds = f":{int(now.second):02d}"
            date = f"{WEEKDAYS[now.weekday()]}, {now.day} {MONTHS[now.month - 1]} {now.year}"
        except Exception:
            clock, seconds, date = "--:--", "", ""
        host = kit.one_line(getattr(snap, "host", ""), "HOST")
        source = kit.one_line(getattr(snap, "source", ""), "?")
        fps = kit.num(getattr(snap, "fps", 0))
        fps_text = f"{fps:.1f} fps" if 0 < fps < 1e6 else "-- fps"
        width = size[0]

        if size == LANDSCAPE:
            big = kit.font_for(64, True)
            base = 76
            text(img, (22, base), clock, big, TEXT)
            x = 22 + kit.length(clock, big)
            sec_font = kit.font_for(30, True)
            text(img, (x + 2, base), seconds, sec_font, FAINT)
            x += kit.length(seconds, sec_font) + 28
            date_font = kit.font_for(24)
            text(img, (x, base - 6), date, date_font, MUTED)
            x += kit.length(date, date_font) + 40
            # host, source and fps share the rest of the line, right-aligned
            right = width - 28
            info_font = kit.font_for(20, True)
            text(img, (right, base - 6), fps_text, info_font, MUTED, "rs")
            right -= kit.length(fps_text, info_font) + 28
            right = self._source(img, right, base - 6, source)
            host_font = kit.font_for(22, True, host)
            host = kit.fit(host, host_font, right - 20 - x)
            text(img, (right - 20, base - 6), host, host_font, TEXT, "rs")
        else:
            big = kit.font_for(104, True)
            base = 124
            text(img, (18, base), clock, big, TEXT)
            x = 18 + kit.length(clock, big)
            text(img, (x + 4, base), seconds, kit.font_for(38, True), FAINT)
            text(img, (24, base + 40), date, kit.font_for(24), MUTED)
            right = width - 28
            room = right - x - 120
            host_font = kit.font_for(24, True, host)
            text(img, (right, 58), kit.fit(host, host_font, room), host_font, TEXT, "rs")
            self._source(img, right, 96, source)
            text(img, (right, base + 40), fps_text, kit.font_for(22, True), MUTED, "rs")

    def _source(self, img, right, base, source):
        """Draws the source with its dot, right-aligned; returns its left edge."""
        font = kit.font_for(20, True, source)
        label = kit.fit(source.upper(), font, 160)
        self._stamps.draw(img, (right, base), label, font, MUTED, "rs", ground=BG)
        left = right - kit.length(label, font) - 12
        colour = SOURCE_COLOURS.get(source.lower(), FAINT)
        ImageDraw.Draw(img).ellipse((left - 10, base - 15, left, base - 5), fill=colour)
        return left - 10

    def _processor(self, img, box, tag, accent, name, usage, temp, clock):
        text = functools.partial(self._stamps.draw, ground=TILE)
        x, y, w, h = box
        name = kit.one_line(name, tag)
        if name.upper() != tag:  # collectors leave "CPU"/"GPU" when they know no model
            font = kit.font_for(16, False, name)
            room = w - 2 * PAD - 12 - kit.length(tag, kit.font_for(18, True)) - 16
            text(img, (x + w - PAD, y + TITLE_Y), kit.fit_model(name, font, room), font, MUTED, "rs")
        percent = kit.pct(usage)
        cx, cy = x + w // 2, y + 58 + GAUGE_R
        self._gauge(img, cx, cy, percent, kit.load_colour(accent, percent))
        big, small = kit.font_for(52, True), kit.font_for(24, True)
        number = f"{percent:.0f}"
        left = cx - (kit.length(number, big) + 2 + kit.length("%", small)) / 2
        text(img, (left, cy + 14), number, big, TEXT)
        text(img, (left + kit.length(number, big) + 2, cy + 14), "%", small, MUTED)
        text(img, (cx, cy + 44), "LOAD", kit.font_for(15, True), MUTED, "ms")

        base = y + h - 28
        value = kit.font_for(26, True)
        text(img, (x + PAD, base), kit.fit(kit.temp_text(temp), value, w // 2 - PAD - 10), value,
             kit.temp_colour(temp, FAINT))
        number, unit = kit.clock_parts(clock)
        left = x + w // 2 + 10
        if unit:
            unit_font = kit.font_for(16, True)
            number = kit.fit(number, value, x + w - PAD - left - kit.length(" " + unit, unit_font))
            text(img, (left, base), number, value, TEXT)
            text(img, (left + kit.length(number + " ", value), base), unit, unit_font, MUTED)
        else:
            text(img, (left, base), number, value, FAINT)

    def _load_history(self, d, box, points):
        gx0, gy0, gx1, gy1 = self._graph_box(box)
        step = (gx1 - gx0) / (HISTORY_POINTS - 1)
        for index, colour in ((1, GPU), (0, CPU)):
            xy = [(gx1 - (len(points) - 1 - i) * step, gy1 - (gy1 - gy0) * p[index] / 100)
                  for i, p in enumerate(points)]
            self._trace(d, xy, colour)

    @staticmethod
    def _trace(d, xy, colour):
        if len(xy) > 1:
            d.line(xy, fill=colour, width=3, joint="curve")
        x, y = xy[-1]
        d.ellipse((x - 5, y - 5, x + 5, y + 5), fill=colour)

    def _memory(self, img, d, box, snap):
        text = functools.partial(self._stamps.draw, ground=TILE)
        x, y, w, h = box
        percent, used_gb, total_gb = kit.memory(snap)
        big, small = kit.font_for(56, True), kit.font_for(26, True)
        number = f"{percent:.0f}"
        base = y + TITLE_Y + 82
        text(img, (x + PAD, base), number, big, TEXT)
        text(img, (x + PAD + kit.length(number, big) + 2, base), "%", small, MUTED)
        amount_font = kit.font_for(20, True)
        used = f"{used_gb:.1f} GB used"
        total = f"of {kit.gb(total_gb)} GB" if total_gb > 0 else ""
        text(img, (x + PAD, base + 42), kit.fit(used, amount_font, w - 2 * PAD), amount_font, TEXT)
        if total:
            total = kit.fit(total, amount_font, w - 2 * PAD)
            text(img, (x + PAD, base + 70), total, amount_font, MUTED)
        kit.bar(d, x + PAD, y + h - 36, x + w - PAD, y + h - 22, percent / 100,
             kit.load_colour(MEMORY, percent), TRACK)

    def _storage(self, img, d, box, snap):
        text = functools.partial(self._stamps.draw, ground=TILE)
        x, y, w, h = box
        disks = kit.disks(snap)
        if not disks:
            text(img, (x + w // 2, y + h // 2 + 16), "No drives", kit.font_for(22), FAINT, "ms")
            return
        pitch = 58
        first = y + TITLE_Y + 44
        label_font = kit.font_for(22, True)
        for i, (label, percent) in enumerate(disks):
            base = first + i * pitch
            face = kit.font_for(22, True, label)
            text(img, (x + PAD, base), kit.fit(label, face, w - 2 * PAD - 80), face, TEXT)
            text(img, (x + w - PAD, base), f"{percent:.0f}%", label_font, MUTED, "rs")
            kit.bar(d, x + PAD, base + 10, x + w - PAD, base + 20, percent / 100,
                 DISK if percent < 90 else HOT, TRACK)

    def _network(self, img, d, box, snap, points):
        text = functools.partial(self._stamps.draw, ground=TILE)
        x, y, w, h = box
        value = kit.font_for(34, True)
        gx0, gy0, gx1, gy1 = self._net_graph_box(box)
        rates = (_kb(getattr(snap, "net_up_kb", 0)), _kb(getattr(snap, "net_down_kb", 0)))
        for i, kb in enumerate(rates):
            rate = kit.fit(draw_utils.fmt_net(kb), value, gx0 - x - PAD - 24)
            text(img, (x + PAD, y + 120 + i * 78), rate, value, TEXT)

        scale = max([NET_SCALE_MIN_KB] + [max(p[2], p[3]) for p in points])
        step = (gx1 - gx0) / (HISTORY_POINTS - 1)
        for index, colour in ((2, UP), (3, DOWN)):
            xy = [(gx1 - (len(points) - 1 - i) * step,
                   gy1 - (gy1 - gy0) * min(1.0, p[index] / scale)) for i, p in enumerate(points)]
            self._trace(d, xy, colour)
        # Drawn after the traces, which may come near: blended pixel by pixel.
        small = kit.font_for(15, True)
        self._stamps.draw(img, (gx1, gy0 - 12), "PEAK " + draw_utils.fmt_net(scale), small, FAINT,
                          "rs")
