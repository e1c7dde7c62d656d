#!/usr/bin/python3
"""`lumetra-theme watch --out` redraws the theme into the PNG, as the device
gets it, after every save: a save by rename loads once, a broken save keeps
the last good frame with the error (file and line) drawn over its lower
part, and a fixed save clears it.

usage: watch_out_check.py LUMETRA_THEME
"""
import os
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image

THEME = """
from PIL import Image
from app.themes.base import Theme

class T(Theme):
    id = "t"
    name = "T"
    width = 90
    height = 160

    def render(self, snap, now, t=0.0):
        return Image.new("RGB", (self.width, self.height), {colour})
"""


def save(path, text):
    # As editors do: a temporary file renamed over the script.
    tmp = path.with_name(".t.py.swp")
    tmp.write_text(text, encoding="utf-8")
    os.replace(tmp, path)


def wait_for(what, check, timeout=20.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            if check():
                return
        except (OSError, ValueError, SyntaxError):
            pass  # the file is being replaced
        time.sleep(0.05)
    raise SystemExit(f"timed out waiting for {what}")


def pixel(out, xy):
    with Image.open(out) as img:
        img.load()
        return img.size, img.convert("RGB").getpixel(xy)


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as d:
        themes = Path(d) / "themes"
        themes.mkdir()
        script = themes / "t.py"
        out = Path(d) / "frame.png"
        script.write_text(THEME.format(colour=(200, 0, 0)), encoding="utf-8")
        log = open(Path(d) / "log.txt", "w+", encoding="utf-8")
        proc = subprocess.Popen([tool, "watch", "t", "--themes", str(themes), "--out", str(out),
                                 "--screen", "320x180", "--orientation", "90", "--interval", "5"],
                                stdout=log, stderr=subprocess.STDOUT)
        try:
            # The device's buffer: 320x180, the 90x160 frame turned a quarter.
            wait_for("the first frame", lambda: pixel(out, (5, 5)) == ((320, 180), (200, 0, 0)))

            save(script, THEME.format(colour=(0, 0, 200)))
            wait_for("the saved colour", lambda: pixel(out, (5, 5))[1] == (0, 0, 200))

            save(script, THEME.format(colour=(0, 0, 200)).replace("return Image", "return 1 / 0 + Image"))
            text = lambda: Path(d, "log.txt").read_text(encoding="utf-8")
            wait_for("the error", lambda: "error: t.py:12: division by zero" in text())
            # The last good frame stays; the error band covers part of it.
            row = lambda: {pixel(out, (x, 90))[1] for x in range(0, 320, 4)}
            wait_for("the error band", lambda: len(row()) > 1)
            if (0, 0, 200) not in row():
                raise SystemExit(f"the last good frame is gone: {row()}")

            save(script, THEME.format(colour=(0, 200, 0)))
            wait_for("the fixed frame", lambda: row() == {(0, 200, 0)})
            loads = text().count("loaded t (")
            if loads != 4:
                raise SystemExit(f"expected 4 loads (start and three saves), got {loads}:\n{text()}")
        finally:
            proc.send_signal(signal.SIGTERM)
            try:
                code = proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                raise SystemExit("watch did not end on SIGTERM")
            log.close()
        if code != 0:
            raise SystemExit(f"watch ended with {code}")
    print("watch redraws on every save")
    return 0


if __name__ == "__main__":
    sys.exit(main())
