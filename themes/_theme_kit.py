"""Helpers that the shipped themes share: reading samples safely, fitting
and measuring text, formatting figures, and a few shapes.

The name begins with "_", so theme discovery passes this file by; each
theme loads it from its own folder (see `_kit()` in the themes). Edit it
and every shipped theme follows.
"""

import itertools
import math
import threading
import time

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
    if not text or text.isascii():
        return draw_utils.load_font(size, bold)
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
    end = x0 + round((x1 - x0) * draw_utils.clamp01(fraction))
    ends = _bar_ends(draw, x0, y0, x1, y1, colour, track)
    if ends is None:
        draw.rounded_rectangle((x0, y0, x1, y1), r, fill=track)
    else:
        _pill(draw.im, x0, y0, x1, y1, ends, track)
    if end - x0 >= 2 * r + 2 and ends is not None:
        _pill(draw.im, x0, y0, end, y1, ends, colour)
    elif end - x0 >= 2 * r:
        draw.rounded_rectangle((x0, y0, end, y1), r, fill=colour)
    elif end > x0:
        draw.ellipse((x0, y0, x0 + 2 * r, y1), fill=colour)


# The two halves of a disc of each diameter, as Pillow's pieslices set them.
_ENDS = {}


def _bar_ends(draw, x0, y0, x1, y1, colour, track):
    """The masks of a bar's rounded ends when its pills can be pasted: whole
    pixels, an even height (the ends are half discs then) and a track long
    enough to have a straight middle, on an RGB frame with colours given as
    tuples. None otherwise, and the bar is drawn with Pillow's calls."""
    if draw.mode != "RGB" or not all(type(v) is int for v in (x0, y0, x1, y1)):
        return None
    if not (isinstance(colour, tuple) and isinstance(track, tuple)):
        return None
    d = y1 - y0
    if d <= 0 or d % 2 or x1 - x0 < d + 2:
        return None
    ends = _ENDS.get(d)
    if ends is None:
        left, right = Image.new("1", (d + 1, d + 1)), Image.new("1", (d + 1, d + 1))
        ImageDraw.Draw(left).pieslice((0, 0, d, d), 90, 270, fill=1)
        ImageDraw.Draw(right).pieslice((0, 0, d, d), 270, 90, fill=1)
        ends = _ENDS[d] = (left.im, right.im)
    return ends


def _pill(im, x0, y0, x1, y1, ends, colour):
    """What `rounded_rectangle((x0, y0, x1, y1), (y1 - y0) // 2)` sets, for
    an even height and x1 - x0 of at least the height and two: two half
    discs joined by a rectangle, pasted in `colour` through their masks."""
    d = y1 - y0
    r = d // 2
    left, right = ends
    im.paste(colour, (x0, y0, x0 + d + 1, y1 + 1), left)
    im.paste(colour, (x0 + r + 1, y0, x1 - r, y1 + 1))
    im.paste(colour, (x1 - d, y0, x1 + 1, y1 + 1), right)


def _cap(draw, c, mid, width, angle, fill, dx=0, dy=0):
    """A rounded end on the ring centred at (c, c), on an image whose top
    left is at (dx, dy) of the ring's. Pillow cuts the fractions off a
    box's corners: they are cut here, before the shift, so that every
    offset gets the same pixels."""
    a = math.radians(angle)
    px, py = c + mid * math.cos(a), c + mid * math.sin(a)
    half = width / 2
    draw.ellipse((int(px - half) - dx, int(py - half) - dy, int(px + half) - dx, int(py + half) - dy),
                 fill=fill)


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


class Backdrop:
    """What a frame shows before anything changing is drawn, drawn once, and
    the image each thread draws its frames on.

    `canvas()` hands the calling thread its own image with the backdrop's
    pixels copied back in. Copying into an image the thread already holds
    costs a fraction of making a new one per frame, whose fresh memory the
    system must map and clear every time. The image is drawn over again at
    the thread's next call: the host takes its pixels before then, and a
    caller that keeps a frame longer keeps a copy of it.

    A theme that draws only inside a few boxes names them as `live`: only
    those are copied back, and one that is a single colour in the backdrop
    is filled with it, which reads nothing. Everything outside them keeps
    the backdrop's pixels from the thread's first frame, so a frame must
    not draw there.

    `live` may also map names to lists of boxes. A theme then draws each
    part of its frame only when it changed: `frame()` hands the thread's
    image as its last frame left it, and `part(img, name, key, draw, *args)`
    calls `draw(*args)` only when the frame before drew the part `name`
    with another `key`, after copying its boxes back. Such a frame draws
    through `part` alone. The key must hold everything the part's pixels
    depend on (its texts, figures and colours), and the part must draw only
    inside its own boxes, which do not overlap another part's. `painted`
    maps names to the boxes of parts that paint every pixel there
    themselves (a gauge's tile): nothing is copied back for them. Most
    parts of a monitor show the same thing frame after frame: they cost
    nothing then.

    A frame drawn that way also tells the host which rows its parts drew
    (`DAMAGE` in the image's `info`: the frame's serial number and, for
    each of the last few frames on this image, its serial and the rows
    drawn), so that the host copies only those rows out of Pillow when it
    still holds the rest from an earlier frame of the same image. A part
    with neither kind of box counts as drawing every row.
    """

    DAMAGE = "lumetra_damage"
    # Frames of history: the host takes turns between two buffers.
    HISTORY = 4

    def __init__(self, image, live=None, painted=None):
        self.image = image
        self._local = threading.local()
        # name: [(box, colour or the backdrop's pixels there)], None without live boxes
        self._live = None
        if live is not None:
            named = live if isinstance(live, dict) else {i: [box] for i, box in enumerate(live)}
            self._live = {name: [self._piece(box) for box in boxes] for name, boxes in named.items()}
            for name, pieces in self._live.items():
                self._live[name] = [p for p in pieces if p is not None]
        # name: [(first row, end row)] of the boxes a part paints whole
        self._painted = {name: [(int(box[1]), int(box[3])) for box in boxes]
                         for name, boxes in (painted or {}).items()}

    def _piece(self, box):
        image = self.image
        x0, y0, x1, y1 = (int(v) for v in box)
        box = (max(0, x0), max(0, y0), min(image.width, x1), min(image.height, y1))
        if box[2] <= box[0] or box[3] <= box[1]:
            return None
        part = image.crop(box)
        flat = part.getcolors(1)
        return box, flat[0][1] if flat else part.im

    def _thread_frame(self):
        """(the calling thread's image, whether it was made just now)."""
        frame = getattr(self._local, "frame", None)
        if frame is None or frame.size != self.image.size or frame.mode != self.image.mode:
            frame = self._local.frame = self.image.copy()
            self._local.keys = {}
            self._local.history = []
            return frame, True
        return frame, False

    def canvas(self):
        frame, fresh = self._thread_frame()
        # Drawn over anywhere: the host copies the whole frame.
        frame.info.pop(self.DAMAGE, None)
        self._local.history = []
        if fresh:
            return frame
        self._local.keys = {}
        if self._live is None:
            # Straight to the core: the sizes match and nothing is blended.
            frame.im.paste(self.image.im, (0, 0) + self.image.size)
        else:
            for pieces in self._live.values():
                for box, source in pieces:
                    frame.im.paste(source, box)
        return frame

    def frame(self):
        frame = self._thread_frame()[0]
        local = self._local
        # Serial numbers are never reused, not even by another image.
        serial = next(_SERIALS)
        local.rows = []
        local.history = (local.history + [(serial, local.rows)])[-self.HISTORY:]
        frame.info[self.DAMAGE] = (serial, local.history)
        return frame

    def part(self, img, name, key, draw, *args):
        local = self._local
        keys = local.keys
        if name in keys and keys[name] == key:
            return
        # Forgotten until it is drawn whole: a part that failed half way is
        # drawn again at the next frame.
        keys.pop(name, None)
        pieces = (self._live or {}).get(name, ())
        for box, source in pieces:
            img.im.paste(source, box)
        painted = self._painted.get(name)
        if pieces or painted:
            local.rows.extend((box[1], box[3]) for box, _source in pieces)
            local.rows.extend(painted or ())
        else:
            local.rows.append((0, img.height))
        draw(*args)
        keys[name] = key


# Every theme loads a copy of this file: counting from the moment it was
# loaded keeps one copy's serial numbers apart from another's.
_SERIALS = itertools.count(time.monotonic_ns())


class _Recent:
    """A cache that keeps what is used: entries live in two generations, and
    one found in the older is moved into the newer. At each turn the older
    generation goes with whatever is still in it, that is what nothing asked
    for during a whole generation (a clock's last minute). A generation also
    turns early when the two would hold more than `limit` entries or
    `budget` bytes, so both stay bounded even when everything is used.

    Safe with two workers rendering at once: an entry one of them loses in
    a turn is made again, and the counts are recounted at each turn."""

    def __init__(self, limit, budget, size_of):
        self.limit, self.budget, self._size_of = limit, budget, size_of
        self._new, self._old = {}, {}
        self._new_bytes = self._old_bytes = 0

    def get(self, key):
        entry = self._new.get(key)
        if entry is None:
            entry = self._old.pop(key, None)
            if entry is not None:
                size = self._size_of(entry)
                self._old_bytes -= size
                self._add(key, entry, size)
        return entry

    def put(self, key, entry):
        self._add(key, entry, self._size_of(entry))

    def _add(self, key, entry, size):
        if len(self) >= self.limit or self._new_bytes + self._old_bytes + size > self.budget:
            self.turn()
            # The generation that was full may leave no room either.
            if len(self._old) >= self.limit or self._old_bytes + size > self.budget:
                self._old, self._old_bytes = {}, 0
        self._new[key] = entry
        self._new_bytes += size

    def turn(self):
        self._old, self._new = self._new, {}
        self._old_bytes, self._new_bytes = self._new_bytes, 0

    def __len__(self):
        return len(self._new) + len(self._old)

    def values(self):
        return list(self._new.values()) + list(self._old.values())


class Stamps:
    """Texts rendered once into 8-bit masks, then pasted in their colour.

    Rasterising a string costs far more than pasting its mask, and most
    texts repeat from frame to frame. A text that was not drawn during a
    whole generation of `GENERATION` draws is let go, and the cache never
    holds more than `LIMIT` texts or `BYTES` of pixels: a clock shows a new
    minute every minute, and a stream runs for months.

    A text can name what lies under it with `ground`: a colour, when the
    text's box is that flat colour, or the frame's `Backdrop`. A text drawn
    there a second time within a generation is then blended with its ground
    once and copied in whole from then on, which costs a fraction of
    blending every pixel each frame; one that shows once (a network rate)
    keeps no such copy. The pixels are the same only while the box holds
    just the ground when the text is drawn (in the backdrop, and with
    nothing drawn there earlier in the frame); otherwise the box would show
    as a patch of the ground.
    """

    LIMIT = 400
    BYTES = 6 << 20
    # Draws per generation: every text a frame shows is drawn again well
    # within it, even when every figure changes every frame.
    GENERATION = 4000

    def __init__(self):
        # Pixels counted as Pillow stores them: a byte per mask pixel, four
        # per pixel of a text blended with its ground.
        self._masks = _Recent(self.LIMIT, self.BYTES // 3,
                              lambda entry: entry[0].size[0] * entry[0].size[1])
        self._patches = _Recent(self.LIMIT, self.BYTES,
                                lambda entry: entry[0].width * entry[0].height * 4)
        # The keys of texts drawn once so far in this generation.
        self._once = set()
        self._draws = 0

    def _turn(self):
        self._draws = 0
        self._masks.turn()
        self._patches.turn()
        self._once = set()

    def _mask(self, text, font, anchor):
        """(mask, left, top): the text's coverage in its box, and the box's
        corner from the anchor. The mask is Pillow's core image."""
        key = (text, font, anchor)
        entry = self._masks.get(key)
        if entry is None:
            entry = self._render(text, font, anchor)
            self._masks.put(key, entry)
        return entry

    @staticmethod
    def _render(text, font, anchor):
        # A TrueType face lays the text out once for its box and its pixels
        # together; what ImageDraw.text would draw into a blank box of that
        # size is exactly this mask.
        if hasattr(font, "getmask2"):
            mask, (left, top) = font.getmask2(text, "L", anchor=anchor)
            if mask.size[0] > 0 and mask.size[1] > 0:
                return mask, left, top
        left, top, right, bottom = font.getbbox(text, anchor=anchor)
        mask = Image.new("L", (max(1, right - left), max(1, bottom - top)))
        ImageDraw.Draw(mask).text((-left, -top), text, font=font, fill=255, anchor=anchor)
        return mask.im, left, top

    def draw(self, img, xy, text, font, fill, anchor="ls", ground=None):
        self._draws += 1
        if self._draws >= self.GENERATION:
            self._turn()
        if ground is not None:
            at = (round(xy[0]), round(xy[1]))
            backdrop = isinstance(ground, Backdrop)
            # A backdrop differs from place to place: its patches are kept
            # for the place they were cut from.
            key = (text, font, anchor, fill, ground, img.mode, at if backdrop else None)
            entry = self._patches.get(key)
            if entry is None and key not in self._once:
                # Blended in place: the box holds just the ground.
                if len(self._once) >= self.LIMIT:
                    self._once = set()
                self._once.add(key)
                mask, left, top = self._mask(text, font, anchor)
                x, y = at[0] + left, at[1] + top
                img.im.paste(fill, (x, y, x + mask.size[0], y + mask.size[1]), mask)
                return
            if entry is None:
                mask, left, top = self._mask(text, font, anchor)
                w, h = mask.size
                if backdrop:
                    x, y = at[0] + left, at[1] + top
                    patch = ground.image.crop((x, y, x + w, y + h))
                else:
                    patch = Image.new(img.mode, (w, h), ground)
                patch.im.paste(fill, (0, 0, w, h), mask)
                entry = (patch, left, top)
                self._patches.put(key, entry)
            patch, left, top = entry
            x, y = at[0] + left, at[1] + top
            img.im.paste(patch.im, (x, y, x + patch.width, y + patch.height))
            return
        mask, left, top = self._mask(text, font, anchor)
        x, y = round(xy[0]) + left, round(xy[1]) + top
        # Straight to the core: Image.paste's checks cost more than pasting
        # a small mask. The frame is a loaded, writable RGB image.
        img.im.paste(fill, (x, y, x + mask.size[0], y + mask.size[1]), mask)


class Ring:
    """A gauge as `ring` draws it, at `scale` times its size and reduced, with
    what never changes drawn once: the track and its rounded ends, and that
    tile reduced. The pixels are those of `ring` on the same tile.

    A frame draws the value's arc and ends on a tile, then reduces only the
    part they touch. Most of an arc lies well behind its moving end, where
    it looks the same whatever the value: for a colour that keeps coming
    back, the ring filled all the way is reduced once, in pieces of
    `SECTOR` degrees, and the pieces wholly behind the end are pasted as
    they are. Only the end is drawn and reduced then, and an end drawn
    lately is pasted as it was: a figure that hovers about a value shows
    the same few.

    `blank` is the tile at the larger size, the ring centred at (c, c) with
    radius r and stroke `width`, all in its pixels; `box` is the part of the
    tile that is shown (the whole tile by default), with even corners when
    `scale` is 2.
    """

    SECTOR = 10
    # Filled rings kept, the most recently used last, and how often a colour
    # is asked for before its ring is filled.
    COLOURS = 4
    KEEP_AFTER = 8
    # Pixels of the reduced ends kept for values that come back: a few
    # dozen ends of a classic gauge.
    ENDS_BYTES = 1 << 19

    def __init__(self, blank, c, r, width, track, scale=2, box=None):
        self._c, self._r, self._width, self._scale = c, r, width, scale
        self._box = tuple(box) if box else (0, 0, blank.width, blank.height)
        self._base = blank.copy()
        d = ImageDraw.Draw(self._base)
        mid = r - width / 2
        _cap(d, c, mid, width, -225, track)
        _cap(d, c, mid, width, 45, track)
        d.arc((c - r, c - r, c + r, c + r), -225, 45, fill=track, width=width)
        self._reduced = self._base.reduce(scale, self._box)
        # How far past its angle, in degrees, an end's cap and the margin
        # around it reach.
        self._margin = width / 2 + 2 * scale + 2
        self._reach = math.degrees(math.asin(min(1.0, self._margin / mid))) if mid > 0 else 360
        # (first degree, part of the tile, last degree any of its pixels lies at)
        self._sectors = []
        # A sector's part holds its stretch of the ring and, for the first,
        # the start's cap.
        slop = 2 * scale + 2
        for first in range(0, 270, self.SECTOR):
            if first == 0:
                part = self._touched(-self._reach, self.SECTOR)
            else:
                part = self._touched(first, first + self.SECTOR, slop)
            if part is not None:
                self._sectors.append((first, part, self._last_degree(part)))
        self._filled = {}
        self._seen = {}
        self._lock = threading.Lock()
        # The reduced ends drawn lately, by (sweep, colour, part of the tile):
        # a figure that hovers about a value shows the same few again and
        # again. Cleared when they hold ENDS_BYTES of pixels.
        self._ends = {}
        self._ends_bytes = 0

    def paste(self, img, xy, percent, colour):
        """Pastes the gauge showing `percent` with its top left at xy."""
        img.paste(self._reduced, xy)
        sweep = self.sweep(percent)
        if sweep <= 0:
            return
        s = self._scale
        bx, by = self._box[0], self._box[1]
        # Pieces of the filled ring up to `first` degrees, then the rest drawn.
        first = 0
        for (degree, part, last), piece in zip(self._sectors, self._pieces(colour) or ()):
            if last >= sweep - self._reach:
                break
            x, y = xy[0] + (part[0] - bx) // s, xy[1] + (part[1] - by) // s
            img.im.paste(piece.im, (x, y, x + piece.width, y + piece.height))
            first = degree + self.SECTOR
        part = self._touched(first, sweep)
        if part is None:
            return
        x0, y0 = part[0], part[1]
        try:
            key = (sweep, colour, part)
            end = self._ends.get(key)
        except TypeError:  # a colour that cannot be a key
            key = end = None
        if end is None:
            end = self._end(part, sweep, colour)
            if key is not None:
                size = end.width * end.height * 4
                if self._ends_bytes + size > self.ENDS_BYTES:
                    self._ends.clear()
                    self._ends_bytes = 0
                self._ends[key] = end
                self._ends_bytes += size
        img.paste(end, (xy[0] + (x0 - bx) // s, xy[1] + (y0 - by) // s))

    def _end(self, part, sweep, colour):
        """The part alone, cut from the blank tile and drawn on from its
        corner, with the corners Pillow would take on the whole tile, and
        reduced."""
        c, r, width = self._c, self._r, self._width
        x0, y0 = part[0], part[1]
        tile = self._base.crop(part)
        d = ImageDraw.Draw(tile)
        mid = r - width / 2
        lo, hi = int(c - r), int(c + r)
        d.arc((lo - x0, lo - y0, hi - x0, hi - y0), -225, -225 + sweep, fill=colour, width=width)
        _cap(d, c, mid, width, -225, colour, x0, y0)
        _cap(d, c, mid, width, -225 + sweep, colour, x0, y0)
        return tile.reduce(self._scale)

    @staticmethod
    def sweep(percent):
        """The whole degrees of arc that `percent` fills: all that `paste`
        draws of it."""
        return int(270 * draw_utils.clamp01(percent / 100))

    def _pieces(self, colour):
        """The filled ring's sectors reduced, for a colour that keeps coming
        back; None for the others (a gauge's colour may change with every
        value, and filling costs more than a frame's drawing)."""
        try:
            hash(colour)
        except TypeError:
            return None
        with self._lock:
            pieces = self._filled.pop(colour, None)
            if pieces is not None:
                self._filled[colour] = pieces
                return pieces
            seen = self._seen.get(colour, 0) + 1
            if seen < self.KEEP_AFTER:
                if len(self._seen) >= 64:
                    self._seen.clear()
                self._seen[colour] = seen
                return None
            self._seen.pop(colour, None)
        c, r, width = self._c, self._r, self._width
        full = self._base.copy()
        d = ImageDraw.Draw(full)
        d.arc((c - r, c - r, c + r, c + r), -225, 45, fill=colour, width=width)
        _cap(d, c, r - width / 2, width, -225, colour)
        pieces = [full.reduce(self._scale, part) for _degree, part, _last in self._sectors]
        with self._lock:
            self._filled[colour] = pieces
            while len(self._filled) > self.COLOURS:
                self._filled.pop(next(iter(self._filled)))
        return pieces

    def _last_degree(self, part):
        """The highest degree along the ring (0 at its start, 270 at its end)
        at which any point of `part` lies; past the end for a part that
        holds the centre or reaches round into the opening."""
        c = self._c
        x0, y0, x1, y1 = part
        if x0 <= c <= x1 and y0 <= c <= y1:
            return 360
        degrees = []
        for x, y in ((x0, y0), (x1, y0), (x0, y1), (x1, y1)):
            d = (math.degrees(math.atan2(y - c, x - c)) + 225) % 360
            degrees.append(d - 360 if d > 315 else d)
        # A box that does not hold the centre spans less than half a turn.
        return max(degrees) if max(degrees) - min(degrees) < 180 else 360

    def _touched(self, first, last, margin=None):
        """The tile's part that the ring between `first` and `last` degrees
        (0 at its start) and the caps there can reach, grown by `margin`
        (enough for the caps by default) and widened to whole blocks of the
        reduction, inside `box`."""
        c, r, width, s = self._c, self._r, self._width, self._scale
        angles = [-225 + first, -225 + last]
        angles += [a for a in (-180, -90, 0) if -225 + first < a < -225 + last]
        xs, ys = [], []
        for a in angles:
            cos, sin = math.cos(math.radians(a)), math.sin(math.radians(a))
            for radius in (r, r - width):
                xs.append(c + radius * cos)
                ys.append(c + radius * sin)
        margin = self._margin if margin is None else margin
        bx0, by0, bx1, by1 = self._box
        x0 = max(bx0, math.floor(min(xs) - margin))
        y0 = max(by0, math.floor(min(ys) - margin))
        x1 = min(bx1, math.ceil(max(xs) + margin))
        y1 = min(by1, math.ceil(max(ys) + margin))
        x0 -= (x0 - bx0) % s
        y0 -= (y0 - by0) % s
        x1 = min(bx1, x1 + (-(x1 - bx0)) % s)
        y1 = min(by1, y1 + (-(y1 - by0)) % s)
        if x1 <= x0 or y1 <= y0:
            return None
        return (x0, y0, x1, y1)
