"""Photo slideshow: the photos of a folder, one after another, cross-faded.

The pictures come from the program's shared album, which keeps the folder,
the play order and the timing, and fits each photo to the frame. This theme
only asks it for the frame's picture and, while the folder holds no photo it
can show, draws a card saying where to put them.

Portrait at 720x1280; mounted on its side the frame is drawn landscape, so
photos fill the screen instead of being stretched.
"""

from PIL import Image, ImageDraw

from app.core.slideshow import shared_album
from app.themes import draw_utils
from app.themes.base import Theme

W, H = 720, 1280

TOP = (12, 14, 19)
BOTTOM = (26, 29, 38)
CARD = (31, 35, 46)
CARD_EDGE = (48, 54, 69)
ACCENT = (120, 170, 255)
TEXT = (236, 239, 245)
MUTED = (150, 158, 176)
FAINT = (96, 104, 122)

FORMATS = "jpg · jpeg · png · bmp · webp"
PATH_LINES = 4


def _font(size, bold=False, text=""):
    # The Latin faces have no Chinese glyphs; folder names may hold them.
    return draw_utils.load_font(size, bold, cjk=any(ord(c) >= 0x1100 for c in text))


def _wrap_path(text, font, max_w):
    """Breaks a path into lines that fit, preferring to break after a separator."""
    lines = []
    rest = text
    while rest:
        if font.getlength(rest) <= max_w:
            lines.append(rest)
            break
        cut = 1
        while cut < len(rest) and font.getlength(rest[: cut + 1]) <= max_w:
            cut += 1
        sep = max(rest.rfind("/", 0, cut), rest.rfind("\\", 0, cut))
        if sep >= cut // 2:
            cut = sep + 1
        lines.append(rest[:cut])
        rest = rest[cut:]
    if len(lines) > PATH_LINES:
        # The end of a path says most about it; keep it and drop the middle.
        lines = lines[:1] + ["…"] + lines[-(PATH_LINES - 2):]
    return lines


def _gradient(size):
    column = Image.linear_gradient("L").resize((1, size[1]))
    top = Image.new("RGB", (1, size[1]), TOP)
    bottom = Image.new("RGB", (1, size[1]), BOTTOM)
    return Image.composite(bottom, top, column).resize(size)


def _photo_icon(draw, cx, cy, s):
    """A framed landscape: mountains and a sun, in outline."""
    w, h = int(s * 1.3), s
    x0, y0 = cx - w // 2, cy - h // 2
    line = max(3, s // 28)
    draw.rounded_rectangle((x0, y0, x0 + w, y0 + h), radius=s // 8, outline=ACCENT, width=line)
    inner = s // 9
    base = y0 + h - inner
    draw.polygon(
        [
            (x0 + inner, base),
            (x0 + w * 0.38, y0 + h * 0.42),
            (x0 + w * 0.58, y0 + h * 0.66),
            (x0 + w * 0.70, y0 + h * 0.54),
            (x0 + w - inner, base),
        ],
        fill=CARD_EDGE,
    )
    r = s // 9
    sx, sy = x0 + w * 0.72, y0 + h * 0.30
    draw.ellipse((sx - r, sy - r, sx + r, sy + r), fill=ACCENT)


def _placeholder(size, folder, has_files):
    w, h = size
    unit = min(w, h) / 720

    def px(v):
        return max(1, int(v * unit))

    card_w = min(w - px(64), px(600))
    pad = px(18)

    if has_files:
        title, hint = "无法读取照片", "The photos in this folder could not be read"
    else:
        title, hint = "放入照片即可开始轮播", "Put photos in this folder to start"
    text = str(folder)
    path_font = _font(px(22), False, text)
    lines = _wrap_path(text, path_font, card_w - 4 * pad)
    step = px(30)
    icon = px(120)
    box_h = len(lines) * step + pad
    # Top to bottom: margin, icon, title, hint, folder box, formats, margin.
    parts = (px(48), icon + px(52), px(46), px(48), box_h + px(36), px(48))
    card_h = sum(parts)
    x0, y0 = (w - card_w) // 2, (h - card_h) // 2

    img = _gradient(size)
    d = ImageDraw.Draw(img)
    d.rounded_rectangle((x0, y0, x0 + card_w, y0 + card_h), radius=px(28), fill=CARD,
                        outline=CARD_EDGE, width=px(2))
    cx = w // 2
    y = y0 + parts[0]
    _photo_icon(d, cx, y + icon // 2, icon)
    y += parts[1]
    d.text((cx, y), title, font=_font(px(38), True, title), fill=TEXT, anchor="mm")
    y += parts[2]
    d.text((cx, y), hint, font=_font(px(22)), fill=MUTED, anchor="mm")
    y += parts[3]
    d.rounded_rectangle((x0 + pad, y, x0 + card_w - pad, y + box_h), radius=px(12),
                        fill=(22, 25, 33))
    for i, line in enumerate(lines):
        d.text((cx, y + pad // 2 + step // 2 + i * step), line, font=path_font, fill=TEXT,
               anchor="mm")
    y += parts[4]
    d.text((cx, y), FORMATS, font=_font(px(20)), fill=FAINT, anchor="mm")
    return img


class PhotoSlideshowPortrait(Theme):
    id = "photo_slideshow_portrait"
    name = "Photo Slideshow"
    description = (
        "Photos from a folder, cross-faded; folder, interval and order are set in the slideshow panel"
    )
    width = W
    height = H

    def __init__(self):
        self._album = shared_album()
        # (size, folder, has files) -> card; rebuilt only when one changes.
        self._placeholders = {}

    def canvas_size(self, orient):
        return (H, W) if orient in (90, 270) else (W, H)

    def render_frame(self, snap, now, t=0.0, *, orient=0):
        size = self.canvas_size(orient)
        return self._album.frame(size, self._placeholder(size)).image

    def render(self, snap, now, t=0.0):
        return self.render_frame(snap, now, t, orient=0)

    def apply_slideshow_settings(self, settings):
        # The window has pushed the same settings into the album already; a
        # host that only calls this hook still gets the album set up, and an
        # unchanged push costs nothing there.
        self._album.apply_settings(settings)
        self._placeholders.clear()

    def _placeholder(self, size):
        key = (size, str(self._album.folder), self._album.file_count > 0)
        card = self._placeholders.get(key)
        if card is None:
            if len(self._placeholders) >= 8:
                self._placeholders.clear()
            card = self._placeholders[key] = _placeholder(size, key[1], key[2])
        return card
