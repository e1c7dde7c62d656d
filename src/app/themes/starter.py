"""__THEME_ID__: a Lumetra theme.

Started from `lumetra-theme new`. It draws the time, bars for processor,
graphics, memory and drives, and the network rates, with the helpers in
_theme_kit.py beside it. Change anything; then

    lumetra-theme watch __THEME_ID__   redraws it on every save
    lumetra-theme check __THEME_ID__   tries awkward samples, all mountings

and press Rescan in the window to pick it.
"""

import os
import types

from PIL import Image, ImageDraw

from app.themes import draw_utils
from app.themes.base import Theme


def _kit():
    # The helpers the shipped themes share, read from _theme_kit.py beside
    # this file; its leading "_" keeps discovery from taking it for a theme.
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_theme_kit.py")
    module = types.ModuleType("_theme_kit")
    with open(path, encoding="utf-8") as f:
        exec(compile(f.read(), path, "exec"), module.__dict__)
    return module


kit = _kit()

# The frame's shape: "portrait" (720x1280, for an upright screen),
# "landscape" (1280x720, for a screen on its side) or "aware" (drawn at
# whichever of the two the mounting needs, so it is never stretched).
LAYOUT = "__LAYOUT__"
PORTRAIT = (720, 1280)
LANDSCAPE = (1280, 720)

BG = (10, 12, 18)
TEXT = (236, 240, 246)
MUTED = (128, 138, 156)
FAINT = (84, 93, 110)
TRACK = (38, 44, 56)
ACCENT = (56, 189, 248)


class __CLASS_NAME__(Theme):
    id = "__THEME_ID__"
    name = __THEME_NAME__
    description = "Time, load bars, drives and network"
    width, height = LANDSCAPE if LAYOUT == "landscape" else PORTRAIT
    # Picking the theme turns the mounting to the frame's shape; an aware
    # theme fits any mounting and asks for none.
    preferred_orientation = {"portrait": 0, "landscape": 90}.get(LAYOUT)

    def canvas_size(self, orient):
        if LAYOUT == "aware":
            return LANDSCAPE if orient in (90, 270) else PORTRAIT
        return (self.width, self.height)

    def render_frame(self, snap, now, t=0.0, *, orient=0):
        return self._draw(snap, now, *self.canvas_size(orient))

    def render(self, snap, now, t=0.0):
        return self._draw(snap, now, self.width, self.height)

    def _draw(self, snap, now, w, h):
        img = Image.new("RGB", (w, h), BG)
        d = ImageDraw.Draw(img)
        m = min(w, h) // 18  # margin

        # The time, and the host on the right.
        clock_font = kit.font_for(h // 9, bold=True)
        d.text((m, m), now.strftime("%H:%M"), font=clock_font, fill=TEXT, anchor="lt")
        host = kit.one_line(getattr(snap, "host", ""), "HOST")
        host_font = kit.font_for(h // 40 + 8, True, host)
        host = kit.fit(host, host_font, w // 2 - m)
        draw_utils.text_right(d, (w - m, m), host, host_font, MUTED)

        # One row per figure: a label, a value on the right, a bar below.
        used_pct, used_gb, total_gb = kit.memory(snap)
        rows = [
            ("CPU", kit.pct(getattr(snap, "cpu_usage", 0)), kit.temp_text(getattr(snap, "cpu_temp", 0))),
            ("GPU", kit.pct(getattr(snap, "gpu_usage", 0)), kit.temp_text(getattr(snap, "gpu_temp", 0))),
            ("RAM", used_pct, f"{used_gb:.1f} / {kit.gb(total_gb)} GB"),
        ]
        for label, percent in kit.disks(snap):
            rows.append((label, percent, ""))
        top = m + h // 9 + m
        pitch = (h - top - m) // 7  # six rows of bars at most, then the network
        size = min(pitch // 3 + 4, w // 26)
        label_font = kit.font_for(size, True)
        for i, (label, percent, extra) in enumerate(rows):
            y = top + i * pitch
            face = kit.font_for(size, True, label)
            d.text((m, y), kit.fit(label, face, w // 2 - m), font=face, fill=TEXT, anchor="lt")
            value = f"{percent:.0f}%" + (f"  {extra}" if extra else "")
            draw_utils.text_right(d, (w - m, y), kit.fit(value, label_font, w // 2 - m), label_font, MUTED)
            bar_y = y + pitch // 2
            kit.bar(d, m, bar_y, w - m, bar_y + pitch // 5, percent / 100,
                    kit.load_colour(ACCENT, percent), TRACK)

        # The network rates on the last row.
        y = top + 6 * pitch
        up = draw_utils.fmt_net(max(0.0, kit.num(getattr(snap, "net_up_kb", 0))))
        down = draw_utils.fmt_net(max(0.0, kit.num(getattr(snap, "net_down_kb", 0))))
        half = w // 2 - m
        d.text((m, y), kit.fit(f"UP  {up}", label_font, half - m), font=label_font, fill=TEXT, anchor="lt")
        draw_utils.text_right(d, (w - m, y), kit.fit(f"DOWN  {down}", label_font, half - m), label_font, TEXT)
        return img
