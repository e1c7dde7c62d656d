#!/usr/bin/python3
"""End-to-end tests of the real `lumetra` program.

Each scenario runs the built executable from a temporary application root
(a copy of the executable with the shipped themes and assets) with a
temporary home folder, on its own Xvfb server with trayer as the tray host,
and streams to the built-in virtual display. Screenshots land in the output
folder for a person to look at.

usage: e2e_test.py --bin BUILD_BIN_DIR --out OUTPUT_DIR SCENARIO
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

DEFAULT_FILE_BYTES = 375


class Failure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def wait_until(predicate, timeout_s, what):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise Failure(f"timed out after {timeout_s} s waiting for {what}")


class Desktop:
    """An Xvfb server, optionally with trayer as the system tray."""

    def __init__(self, with_tray=True, size=(1280, 900)):
        self.procs = []
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{size[0]}x{size[1]}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.procs.append(xvfb)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        check(number, "Xvfb did not start")
        self.display = f":{number}"
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.size = size
        if with_tray:
            self.tray_width = 200
            self.procs.append(subprocess.Popen(
                ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                 "--width", str(self.tray_width), "--heighttype", "pixel", "--height", "32",
                 "--SetDockType", "true", "--transparent", "false", "--tint", "0x303030"],
                env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            wait_until(lambda: self.find_window("panel", visible=False), 10, "trayer")

    def xdotool(self, *args, check_rc=False):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True)
        if check_rc and r.returncode != 0:
            raise Failure(f"xdotool {' '.join(args)}: {r.stderr.strip()}")
        return r.stdout.strip()

    def find_window(self, name, visible=True):
        args = ["search"]
        if visible:
            args.append("--onlyvisible")
        out = self.xdotool(*args, "--name", name)
        return out.split() if out else []

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", str(path)], env=self.env, check=True,
                       capture_output=True)

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


def home_env(env):
    """`env` without the XDG folders, which would otherwise lead the program
    (its autostart entry, the user's themes) out of the temporary home."""
    return {k: v for k, v in env.items() if k not in ("XDG_CONFIG_HOME", "XDG_DATA_HOME")}


class Lumetra:
    """The program in a temporary application root with a temporary home."""

    def __init__(self, bin_dir: Path, work: Path):
        self.root = work / "app"
        self.root.mkdir(parents=True)
        shutil.copy2(bin_dir / "lumetra", self.root / "lumetra")
        for data in ("themes", "assets"):
            shutil.copytree(bin_dir / data, self.root / data,
                            ignore=shutil.ignore_patterns("__pycache__"))
        self.home = work / "home"
        self.home.mkdir()
        self.vd_dir = work / "screen"
        self.settings = self.home / "AppData" / "Roaming" / "Lumetra" / "settings.json"

    def start(self, desktop, *args, virtual=True):
        env = dict(home_env(desktop.env), HOME=str(self.home), XDG_RUNTIME_DIR=str(self.home))
        cmd = [str(self.root / "lumetra")]
        if virtual:
            cmd += ["--virtual-display=720x1280", f"--virtual-display-dir={self.vd_dir}"]
        cmd += list(args)
        return subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)

    def run(self, *args, timeout=20):
        env = dict(home_env(os.environ), HOME=str(self.home), QT_QPA_PLATFORM="offscreen")
        return subprocess.run([str(self.root / "lumetra"), *args], env=env, capture_output=True,
                              text=True, timeout=timeout)

    def settings_json(self):
        return json.loads(self.settings.read_text(encoding="utf-8"))

    def frames(self):
        f = self.vd_dir / "frames.txt"
        try:
            return int(f.read_text().strip() or 0)
        except (FileNotFoundError, ValueError):
            return 0


def wait_exit(proc, timeout_s, what):
    try:
        return proc.wait(timeout_s)
    except subprocess.TimeoutExpired:
        stacks = ""
        if shutil.which("gdb"):
            stacks = subprocess.run(["gdb", "-p", str(proc.pid), "-batch", "-ex",
                                     "thread apply all bt 12"], capture_output=True,
                                    text=True).stdout
        proc.kill()
        out, err = proc.communicate()
        raise Failure(f"{what}: still running after {timeout_s} s\n{err}\n{stacks}")


def open_tray_menu(desktop):
    # trayer packs the icon at the right end of its strip, top right.
    desktop.xdotool("mousemove", "--sync", str(desktop.size[0] - 12), "14")
    desktop.xdotool("click", "3")
    time.sleep(1.0)


def tray_menu_geometry(desktop, pid):
    """(x, y, w, h) of the open tray menu: the program's popup at the top."""
    for wid in desktop.xdotool("search", "--onlyvisible", "--pid", str(pid)).split():
        geo = desktop.xdotool("getwindowgeometry", "--shell", wid)
        g = dict(line.split("=", 1) for line in geo.splitlines() if "=" in line)
        x, y, w, h = (int(g.get(k, 0)) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        if y < 60 and 60 <= h <= 400 and w < 400 and x > desktop.size[0] // 2:
            return x, y, w, h
    return None


def click_last_tray_entry(desktop, pid):
    """Opens the tray menu and clicks its last entry (Quit)."""
    open_tray_menu(desktop)
    geo = wait_until(lambda: tray_menu_geometry(desktop, pid), 5, "the tray menu")
    x, y, w, h = geo
    desktop.xdotool("mousemove", "--sync", str(x + w // 2), str(y + h - 10))
    desktop.xdotool("click", "1")


def main_window(desktop):
    return wait_until(lambda: desktop.find_window("^Lumetra$"), 60, "the window titled Lumetra")[0]


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()


# Scenarios -------------------------------------------------------------------

def first_start(app, out):
    desktop = Desktop()
    try:
        proc = app.start(desktop, "--no-auto-run")
        win = main_window(desktop)
        check(app.settings.stat().st_size == DEFAULT_FILE_BYTES,
              f"default settings file is {app.settings.stat().st_size} bytes")
        time.sleep(1.5)  # first layout and preview
        desktop.screenshot(out / "first_start_zh.png")
        check(desktop.xdotool("getwindowname", win) == "Lumetra", "window title")
        stop(proc)
        check(proc.returncode == 0, f"exit code {proc.returncode} after SIGTERM")
    finally:
        desktop.close()


def english_window(app, out):
    app.settings.parent.mkdir(parents=True, exist_ok=True)
    app.settings.write_text(json.dumps({"language": "en_US"}), encoding="utf-8")
    desktop = Desktop()
    try:
        proc = app.start(desktop)
        main_window(desktop)
        wait_until(lambda: app.frames() >= 5, 60, "frames on the virtual display")
        time.sleep(1.0)
        desktop.screenshot(out / "streaming_en.png")
        open_tray_menu(desktop)
        desktop.screenshot(out / "tray_menu_en.png")
        desktop.xdotool("key", "Escape")
        stop(proc)
    finally:
        desktop.close()


def english_tray(app, out):
    """Streaming in English from the tray, the window never shown: the
    Chinese font that the window would need for the language box's "中文"
    is never loaded (it costs about 3 MB of memory)."""
    chinese = subprocess.run(["fc-match", "-f", "%{file}", ":lang=zh-cn"], capture_output=True,
                             text=True, check=True).stdout.strip()
    latin = subprocess.run(["fc-match", "-f", "%{file}", ":lang=en"], capture_output=True,
                           text=True, check=True).stdout.strip()
    check(chinese and chinese != latin, f"no Chinese font on this machine ({chinese!r})")
    app.settings.parent.mkdir(parents=True, exist_ok=True)
    app.settings.write_text(json.dumps({"language": "en_US", "start_minimized": True}),
                            encoding="utf-8")
    desktop = Desktop()
    try:
        proc = app.start(desktop)
        wait_until(lambda: app.frames() >= 5, 60, "frames on the virtual display")
        check(not desktop.find_window("^Lumetra$"), "the window was shown")
        mapped = Path(f"/proc/{proc.pid}/maps").read_text()
        check(os.path.realpath(chinese) not in mapped and chinese not in mapped,
              f"the hidden English window loaded {chinese}")
        stop(proc)
        check(proc.returncode == 0, f"exit code {proc.returncode}")
    finally:
        desktop.close()


def second_instance(app, out):
    desktop = Desktop()
    try:
        first = app.start(desktop, "--no-auto-run")
        main_window(desktop)
        second = app.start(desktop, "--no-auto-run", virtual=False)
        box = wait_until(lambda: desktop.find_window("^已在运行$"), 15, "the already-running box")
        desktop.screenshot(out / "second_instance.png")
        desktop.xdotool("windowactivate", "--sync", box[0])
        desktop.xdotool("key", "--window", box[0], "Return")
        check(wait_exit(second, 10, "second copy") == 0, "second copy exit code")
        check(first.poll() is None, "the first copy ended")
        stop(first)
    finally:
        desktop.close()


def no_tray(app, out):
    desktop = Desktop(with_tray=False)
    try:
        proc = app.start(desktop, "--no-auto-run", virtual=False)
        box = wait_until(lambda: desktop.find_window("^错误$"), 15, "the no-tray box")
        desktop.xdotool("windowactivate", "--sync", box[0])
        desktop.xdotool("key", "--window", box[0], "Return")
        check(wait_exit(proc, 10, "lumetra without a tray") == 1, "exit code without a tray")
    finally:
        desktop.close()


def switches(app, out):
    r = app.run("--help")
    check(r.returncode == 0, f"--help exit code {r.returncode}")
    check("Start hidden in tray" in r.stdout and "Do not auto-start streaming" in r.stdout,
          "--help text")
    r = app.run("--minimized=x")
    check(r.returncode == 2, f"--minimized=x exit code {r.returncode}")
    check("--minimized" in r.stderr, "usage error names the switch")


def minimized(app, out):
    desktop = Desktop()
    try:
        proc = app.start(desktop, "--min", "--no-auto-run")
        wait_until(lambda: app.settings.exists(), 10, "the settings file")
        time.sleep(2.0)
        check(not desktop.find_window("^Lumetra$"), "window shown at a hidden start")
        stop(proc)
        check(app.settings_json()["start_minimized"] is True, "start_minimized saved")
        proc = app.start(desktop, "--no-auto-run")
        time.sleep(3.0)
        check(proc.poll() is None, "second start ended")
        check(not desktop.find_window("^Lumetra$"), "window shown at the next plain start")
        desktop.screenshot(out / "hidden_start_notice.png")
        # About from the tray while the window stays hidden.
        open_tray_menu(desktop)
        desktop.xdotool("key", "Up")
        desktop.xdotool("key", "Up")
        desktop.xdotool("key", "Return")
        about = wait_until(lambda: desktop.find_window("^关于$"), 10, "the About dialog")
        time.sleep(0.5)
        desktop.screenshot(out / "about_hidden_window.png")
        geometry = desktop.xdotool("getwindowgeometry", about[0])
        check("420x280" in geometry, f"About dialog size: {geometry}")
        desktop.xdotool("windowactivate", "--sync", about[0])
        desktop.xdotool("key", "--window", about[0], "Return")
        wait_until(lambda: not desktop.find_window("^关于$"), 10, "the About dialog to close")
        check(not desktop.find_window("^Lumetra$"), "About showed the hidden window")
        stop(proc)
        check(proc.returncode == 0, "exit code")
    finally:
        desktop.close()


def auto_run(app, out):
    desktop = Desktop()
    try:
        proc = app.start(desktop, "--no-auto-run")
        main_window(desktop)
        time.sleep(3.0)
        check(app.frames() == 0, "frames sent with --no-auto-run")
        stop(proc)
        check(app.settings_json()["auto_run"] is True, "auto_run changed by --no-auto-run")
        proc = app.start(desktop)
        wait_until(lambda: app.frames() >= 3, 60, "auto run frames")
        latest = app.vd_dir / "latest.png"
        wait_until(latest.exists, 5, "latest.png")
        shutil.copy2(latest, out / "virtual_display_latest.png")
        stop(proc)
        check(proc.returncode == 0, f"exit code {proc.returncode} after SIGTERM while streaming")
    finally:
        desktop.close()


def tray_quit(app, out):
    desktop = Desktop()
    try:
        proc = app.start(desktop)
        main_window(desktop)
        wait_until(lambda: app.frames() >= 2, 60, "streaming")
        open_tray_menu(desktop)
        desktop.screenshot(out / "tray_menu_zh.png")
        desktop.xdotool("key", "Escape")
        click_last_tray_entry(desktop, proc.pid)
        check(wait_exit(proc, 10, "Quit from the tray") == 0, "exit code after tray Quit")
        check(app.settings_json()["theme_id"], "settings saved")
    finally:
        desktop.close()


FIXTURE_THEMES = Path(__file__).resolve().parent.parent / "fixtures" / "themes"


def quit_within(desktop, proc, seconds, what):
    click_last_tray_entry(desktop, proc.pid)
    start = time.monotonic()
    code = wait_exit(proc, seconds, what)
    return code, time.monotonic() - start


def broken_themes(app, out):
    """Beside the shipped themes: a theme without a name, one that never
    finishes loading and one whose render hangs in C code. The window is up
    at once, the good themes stream, and Quit ends the program promptly,
    also while the hung theme is current and its preview is stuck."""
    for name in ("nameless.py", "loops_at_import.py", "stuck_render.py"):
        shutil.copy2(FIXTURE_THEMES / name, app.root / "themes" / name)
    desktop = Desktop()
    try:
        start = time.monotonic()
        proc = app.start(desktop)
        wait_until(lambda: desktop.find_window("^Lumetra$"), 5, "the window within 5 s")
        time.sleep(0.5)
        desktop.screenshot(out / "broken_themes_loading.png")
        wait_until(lambda: app.frames() >= 3, 60, "frames of the good themes")
        time.sleep(1.0)
        desktop.screenshot(out / "broken_themes_streaming.png")
        check(time.monotonic() - start < 60, "streaming took too long")
        code, took = quit_within(desktop, proc, 6, "Quit while streaming beside broken themes")
        check(code == 0, f"exit code {code} after Quit")
        print(f"streaming: Quit took {took:.2f} s")
    finally:
        desktop.close()

    data = app.settings_json()
    data["theme_id"] = data["style_theme_id"] = "stuck_render"
    app.settings.write_text(json.dumps(data), encoding="utf-8")
    desktop = Desktop()
    try:
        proc = app.start(desktop, "--no-auto-run")
        wait_until(lambda: desktop.find_window("^Lumetra$"), 5, "the window within 5 s")
        # The load deadline (5 s), then the render deadline (3 s) and the
        # grace (1 s) of the stuck preview.
        time.sleep(11.0)
        desktop.screenshot(out / "hung_theme_current.png")
        check(proc.poll() is None, "the program ended with a hung theme current")
        code, took = quit_within(desktop, proc, 6, "Quit with a hung theme current")
        check(code == 0, f"exit code {code} after Quit")
        print(f"hung theme: Quit took {took:.2f} s")
        check(app.settings_json()["theme_id"] == "stuck_render", "settings saved")
    finally:
        desktop.close()


def brightest_channel(png):
    from PIL import Image  # Debian's python3-pil
    with Image.open(png) as image:
        return max(high for _, high in image.convert("RGB").getextrema())


def night_dim(app, out):
    """A night window that covers the present moment darkens what the
    display gets to 20 %; a restart reads the same choices again."""
    minutes = time.localtime().tm_hour * 60 + time.localtime().tm_min

    def hhmm(m):
        m %= 1440
        return f"{m // 60:02d}:{m % 60:02d}"

    display = app.settings.parent / "display.json"
    display.parent.mkdir(parents=True, exist_ok=True)
    choices = {"dark_while_away": False, "dim_at_night": True, "dim_from": hhmm(minutes - 60),
               "dim_to": hhmm(minutes + 60), "dim_brightness": 20}
    display.write_text(json.dumps(choices), encoding="utf-8")
    desktop = Desktop()
    try:
        for run in (1, 2):
            shutil.rmtree(app.vd_dir, ignore_errors=True)
            proc = app.start(desktop)
            main_window(desktop)
            wait_until(lambda: app.frames() >= 3, 60, "frames on the virtual display")
            latest = app.vd_dir / "latest.png"
            shutil.copy2(latest, out / f"night_dim_latest_{run}.png")
            brightest = brightest_channel(out / f"night_dim_latest_{run}.png")
            # The shipped theme draws white text: 255 at full brightness.
            check(0 < brightest <= 52, f"run {run}: brightest channel {brightest}, not 20 %")
            time.sleep(1.0)
            desktop.screenshot(out / f"night_dim_window_{run}.png")
            stop(proc)
            check(proc.returncode == 0, f"exit code {proc.returncode} after SIGTERM")
        check(json.loads(display.read_text(encoding="utf-8")) == choices,
              "display.json changed without a choice being made")
    finally:
        desktop.close()


SCENARIOS = {f.__name__: f for f in (first_start, english_window, english_tray,
                                      second_instance, no_tray,
                                      switches, minimized, auto_run, tray_quit, broken_themes,
                                      night_dim)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    out = args.out.resolve()
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="lumetra-e2e-") as work:
        app = Lumetra(args.bin.resolve(), Path(work))
        try:
            SCENARIOS[args.scenario](app, out)
        except Failure as e:
            print(f"FAILED {args.scenario}: {e}", file=sys.stderr)
            return 1
    print(f"passed {args.scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
