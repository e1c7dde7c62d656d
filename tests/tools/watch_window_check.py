#!/usr/bin/python3
"""`lumetra-theme watch` without --out opens a window, and refuses plainly
(exit status 1, no abort) when there is no display to open it on. A theme
stuck in one C call keeps neither the window nor the file mode from ending
at once, with status 0, when asked to.

usage: watch_window_check.py LUMETRA_THEME
"""
import os
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# Enters render, says so, and never comes back: time.sleep is one C call.
STUCK_THEME = """
import time
from PIL import Image
from app.themes.base import Theme

class T(Theme):
    id = "t"
    name = "T"
    width = 90
    height = 160

    def render(self, snap, now, t=0.0):
        open({entered!r}, "w").close()
        time.sleep(3600)
        return Image.new("RGB", (self.width, self.height), (0, 0, 0))
"""

NO_DISPLAY = "no display to show the window on"


def environment(**changes):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update(changes)
    return env


def check_no_display(tool, themes):
    cases = {
        "nothing set": environment(),
        "a display that is not there": environment(QT_QPA_PLATFORM="xcb", DISPLAY=":97"),
    }
    for name, env in cases.items():
        run = subprocess.run([tool, "watch", "t", "--themes", str(themes)], env=env,
                             capture_output=True, text=True, timeout=60)
        if run.returncode != 1 or NO_DISPLAY not in run.stderr or "--out" not in run.stderr:
            raise SystemExit(f"{name}: expected status 1 and a plain message, got "
                             f"{run.returncode}:\n{run.stderr}")


def check_stuck_theme_ends(tool, d, themes):
    entered = Path(d) / "entered"
    (themes / "t.py").write_text(STUCK_THEME.format(entered=str(entered)), encoding="utf-8")
    modes = {
        "window": [],
        "file": ["--out", str(Path(d) / "frame.png")],
    }
    for name, extra in modes.items():
        entered.unlink(missing_ok=True)
        proc = subprocess.Popen([tool, "watch", "t", "--themes", str(themes), "--interval", "0.1",
                                 *extra], env=environment(QT_QPA_PLATFORM="offscreen"),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            end = time.monotonic() + 30
            while not entered.exists():
                if proc.poll() is not None or time.monotonic() > end:
                    raise SystemExit(f"{name}: the theme never started drawing")
                time.sleep(0.02)
            proc.send_signal(signal.SIGTERM)
            try:
                code = proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                raise SystemExit(f"{name}: the watch did not end while the theme was stuck")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        if code != 0:
            raise SystemExit(f"{name}: the watch ended with {code}")


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as d:
        themes = Path(d) / "themes"
        themes.mkdir()
        check_no_display(tool, themes)
        check_stuck_theme_ends(tool, d, themes)
    print("the watch refuses without a display and ends while a theme is stuck")
    return 0


if __name__ == "__main__":
    sys.exit(main())
