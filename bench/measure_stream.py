#!/usr/bin/python3
"""What streaming costs: processor share of one core, frame rate and memory.

Usage: /usr/bin/python3 bench/measure_stream.py [--bin BUILD_BIN_DIR]
       [--theme ID] [--seconds S] [--warmup S] [--interval S]
       [--live-preview] [--rss-every S] [--only gui,fake,tool] [--perf-dir DIR]

Three runs, one after the other, each over the same span after the same
warm-up:

gui   The real program under its own Xvfb server with trayer as the tray,
      from a temporary application root (a copy of the executable with the
      shipped themes and assets) and a private home whose settings file asks
      for the theme, the interval, live preview and a start hidden in the
      tray. It streams to a 720x1280 virtual display whose window is shown;
      the frame rate comes from the display's frames.txt.
fake  The same program without the virtual display, with the tests' scripted
      device package (tests/fixtures/tarrow) installed in the private home's
      user site-packages and one 720x1280 display plugged in, when the
      program finds packages there; otherwise the run says why it was
      skipped. Its picture conversion is replaced by one that keeps the
      image instead of copying it twice in Python (see FAKE_SDK_SHIM).
tool  `lumetra-theme stream THEME --virtual-display 720x1280 --interval S`,
      headless; the frame rate comes from its progress lines.

For each run it prints the share of one core per thread (threads of the same
name summed; time of threads that ended during the span is "(ended)"), the
total, the frames per second and the resident memory at the end:

    [gui] cpu_total=2.1% of one core fps=9.6 rss_mb=71.3 (40.0 s after 12 s warm-up)
      goal: cpu 2.10/3.0 % = 0.70 of the goal (met); fps 9.60 >= 9 (met); ...
      rss (anonymous 30.2 MB, file-backed 41.1 MB)
      StreamWorker    1.40%
      ...

Each run also prints its figures against the goals (GOALS: share of one
core, frame rate, resident memory) as ratios, and how much of the resident
memory is anonymous (heaps) and how much file-backed (code of the program
and its libraries).

With --rss-every, the resident memory is also printed at that pace during
the span, to show whether it stays flat.

Run it under the shared lock so that nothing else competes for the cores:
    flock /work/.heavy.lock /usr/bin/python3 bench/measure_stream.py
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SCREEN = (720, 1280)
TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")

# The scripted package, made to stand for a device that is plugged in when
# the program starts: one display of the screen's size. Its call and send
# records would grow by two entries per frame; they keep the last few only.
FAKE_SDK_SHIM = '''
import collections
import os

_path = {fixture!r}
with open(_path, encoding="utf-8") as _f:
    exec(compile(_f.read(), _path, "exec"), globals())

_FRAMES_FILE = {frames_file!r}
_sent_count = 0
_fake_send = send_picture


# The scripted package converts a picture by copying it twice in Python,
# which costs more than the whole of the host's frame and is no part of
# it: a device's own package does that work in native code. Here a picture
# is the image itself, checked for its mode and size as before, so that
# the figures are the host's.
class _Pixels:
    def __init__(self, image):
        self.image = image

    def __len__(self):
        return self.image.width * self.image.height * 3


def image_to_picture(image):
    _driver.call("image_to_picture")
    if image.mode not in ("RGB", "RGBA"):
        raise TarrowError(RetCode.INVALID_PARAMETER, f"unsupported mode {{image.mode}}")
    return Picture(image.width, image.height, _Pixels(image))


def send_picture(handle, width, height, data, encode_jpeg):
    global _sent_count
    _fake_send(handle, width, height, data, encode_jpeg)
    _sent_count += 1
    if _sent_count % 10 == 0:
        with open(_FRAMES_FILE + ".tmp", "w") as f:
            f.write(str(_sent_count))
        os.replace(_FRAMES_FILE + ".tmp", _FRAMES_FILE)


_driver.calls = collections.deque(maxlen=64)
_driver.sent = collections.deque(maxlen=64)
fake_plug(1, {width}, {height})
'''


def fail(text):
    raise SystemExit(f"measure_stream: {text}")


def wait_until(predicate, timeout_s, what):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    fail(f"timed out after {timeout_s} s waiting for {what}")


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return None


def stat_ticks(path):
    """utime + stime of a /proc stat file, in clock ticks; None when gone."""
    text = read_text(path)
    if text is None:
        return None
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def process_ticks(pid):
    return stat_ticks(f"/proc/{pid}/stat")


def thread_ticks(pid):
    """{tid: (name, ticks)} for the process's live threads."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        ticks = stat_ticks(f"/proc/{pid}/task/{tid}/stat")
        name = (read_text(f"/proc/{pid}/task/{tid}/comm") or "?").strip()
        if tid == str(pid):
            name += " (main)"
        if ticks is not None:
            out[tid] = (name, ticks)
    return out


def rss_mb(pid):
    text = read_text(f"/proc/{pid}/statm")
    return int(text.split()[1]) * PAGE / 2**20 if text else 0.0


class Sampler:
    """Processor time of a process and its threads between two moments."""

    def __init__(self, pid):
        self.pid = pid

    def begin(self):
        self.t0 = time.monotonic()
        self.total0 = process_ticks(self.pid)
        self.threads0 = thread_ticks(self.pid)

    def end(self):
        t1 = time.monotonic()
        total1 = process_ticks(self.pid)
        threads1 = thread_ticks(self.pid)
        span = t1 - self.t0
        if self.total0 is None or total1 is None:
            fail(f"process {self.pid} ended during the measurement")
        per_name = {}
        for tid, (name, ticks) in threads1.items():
            before = self.threads0.get(tid, (name, 0))[1]
            per_name[name] = per_name.get(name, 0) + ticks - before
        ended = (total1 - self.total0) - sum(per_name.values())
        if ended > 0:
            per_name["(ended)"] = ended
        share = lambda ticks: 100.0 * ticks / TICKS / span  # noqa: E731
        return span, share(total1 - self.total0), {n: share(v) for n, v in per_name.items()}


# What each run is allowed: share of one core (percent), lowest frame rate,
# resident memory (MB).
GOALS = {"gui": (3.0, 9.0, 80.0), "fake": (2.5, 9.0, 80.0), "tool": (2.0, 9.0, 80.0)}


def against_goals(label, total, fps, rss):
    cpu_goal, fps_goal, rss_goal = GOALS[label]

    def verdict(ok):
        return "met" if ok else "NOT met"

    return (f"  goal: cpu {total:.2f}/{cpu_goal:.1f} % = {total / cpu_goal:.2f} of the goal "
            f"({verdict(total <= cpu_goal)}); fps {fps:.2f} >= {fps_goal:.0f} "
            f"({verdict(fps >= fps_goal)}); rss {rss:.1f}/{rss_goal:.0f} MB = "
            f"{rss / rss_goal:.2f} of the goal ({verdict(rss <= rss_goal)})")


def memory_parts(pid):
    """Resident memory split into anonymous (heaps, stacks) and file-backed
    (code and data of the program and its libraries), in MB."""
    text = read_text(f"/proc/{pid}/smaps_rollup") or ""
    fields = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[-1] == "kB":
            fields[parts[0].rstrip(":")] = int(parts[1]) / 1024
    if "Rss" not in fields:
        return ""
    anon = fields.get("Anonymous", 0.0)
    return f" (anonymous {anon:.1f} MB, file-backed {fields['Rss'] - anon:.1f} MB)"


def report(label, span, warmup, total, per_thread, fps, rss, extra="", parts=""):
    print(f"[{label}] cpu_total={total:.2f}% of one core fps={fps:.2f} rss_mb={rss:.1f} "
          f"({span:.1f} s after {warmup:.0f} s warm-up){extra}")
    print(against_goals(label, total, fps, rss))
    if parts:
        print(f"  rss{parts}")
    for name, value in sorted(per_thread.items(), key=lambda kv: -kv[1]):
        if value >= 0.005:
            print(f"  {name:<18} {value:6.2f}%")
    sys.stdout.flush()


def measure_span(pid, seconds, rss_every, frames_now, perf_file=None):
    """Samples over `seconds`; returns (span, total, per_thread, fps, rss).
    With perf_file, perf records the process's stacks over the same span."""
    perf = None
    if perf_file:
        # Only the software clock event: virtual machines often have no
        # hardware counters.
        perf = subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock", "-g", "-p", str(pid),
                                 "-o", str(perf_file)], stdout=subprocess.DEVNULL)
    sampler = Sampler(pid)
    f0, ft0 = frames_now()
    sampler.begin()
    start = time.monotonic()
    next_rss = start + rss_every if rss_every else None
    while True:
        now = time.monotonic()
        if now - start >= seconds:
            break
        if next_rss is not None and now >= next_rss:
            print(f"  rss at {now - start:5.0f} s: {rss_mb(pid):.1f} MB", flush=True)
            next_rss += rss_every
        time.sleep(min(0.5, seconds - (now - start)))
    span, total, per_thread = sampler.end()
    if perf:
        perf.send_signal(signal.SIGINT)
        perf.wait()
    f1, ft1 = frames_now()
    fps = (f1 - f0) / (ft1 - ft0) if ft1 > ft0 else 0.0
    return span, total, per_thread, fps, rss_mb(pid), memory_parts(pid)


class Desktop:
    """An Xvfb server of its own with trayer as the system tray."""

    def __init__(self):
        self.procs = []
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x900x24", "-nolisten",
             "tcp", "-noreset"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.procs.append(xvfb)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            fail("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=f":{number}", QT_QPA_PLATFORM="xcb")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.procs.append(subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
             "200", "--heighttype", "pixel", "--height", "32", "--SetDockType", "true"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_until(lambda: self.xdotool("search", "--name", "panel"), 10, "trayer")

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True,
                              text=True).stdout.strip()

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def frames_in(path):
    try:
        return int(Path(path).read_text().strip() or 0)
    except (OSError, ValueError):
        return 0


def file_frames(path):
    """A frames_now for a count file that is rewritten as frames arrive:
    the count with the moment it last changed, so that a file written once
    a second gives the rate over whole steps."""
    state = {"count": frames_in(path), "at": time.monotonic()}
    lock = threading.Lock()

    def poll():
        while not state.get("quit"):
            n = frames_in(path)
            with lock:
                if n != state["count"]:
                    state["count"], state["at"] = n, time.monotonic()
            time.sleep(0.02)

    thread = threading.Thread(target=poll, daemon=True)
    thread.start()

    def now():
        with lock:
            return state["count"], state["at"]

    now.close = lambda: state.update(quit=True)  # noqa: E731
    return now


def app_root(bin_dir, work):
    root = work / "app"
    root.mkdir()
    shutil.copy2(bin_dir / "lumetra", root / "lumetra")
    for data in ("themes", "assets"):
        shutil.copytree(bin_dir / data, root / data, ignore=shutil.ignore_patterns("__pycache__"))
    return root


def private_home(work, args):
    home = work / "home"
    settings = home / "AppData" / "Roaming" / "Lumetra" / "settings.json"
    settings.parent.mkdir(parents=True)
    home.chmod(0o700)  # it is also the runtime folder, which Qt wants private
    settings.write_text(json.dumps({
        "theme_id": args.theme, "style_theme_id": args.theme, "language": "en_US",
        "autostart": False, "auto_run": True, "live_preview": args.live_preview,
        "orientation": 0, "interval": args.interval, "start_minimized": True,
    }, indent=2), encoding="utf-8")
    return home


def perf_file(args, label):
    return args.perf_dir / f"{label}.perf" if args.perf_dir else None


def run_gui(args, fake):
    label = "fake" if fake else "gui"
    with tempfile.TemporaryDirectory(prefix="lumetra-measure-") as tmp:
        work = Path(tmp)
        root = app_root(args.bin, work)
        home = private_home(work, args)
        cmd = [str(root / "lumetra")]
        if fake:
            frames_file = work / "fake-frames.txt"
            site = home / ".local" / "lib" / f"python3.{sys.version_info.minor}" / "site-packages"
            (site / "tarrow").mkdir(parents=True)
            (site / "tarrow" / "__init__.py").write_text(FAKE_SDK_SHIM.format(
                fixture=str(ROOT / "tests" / "fixtures" / "tarrow" / "__init__.py"),
                frames_file=str(frames_file), width=SCREEN[0], height=SCREEN[1]))
        else:
            frames_file = work / "screen" / "frames.txt"
            cmd += [f"--virtual-display={SCREEN[0]}x{SCREEN[1]}",
                    f"--virtual-display-dir={work / 'screen'}"]
        desktop = Desktop()
        # A temporary folder of its own keeps the single-instance guard apart
        # from any other copy, so that two runs can measure side by side.
        env = dict(desktop.env, HOME=str(home), XDG_RUNTIME_DIR=str(home), TMPDIR=str(work))
        # The home's own config and data folders (autostart entry, user themes).
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            env.pop(name, None)
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL,
                                stderr=open(work / "stderr.txt", "w"))
        frames_now = file_frames(frames_file)
        try:
            deadline = time.monotonic() + 30
            while frames_in(frames_file) == 0:
                if proc.poll() is not None or time.monotonic() > deadline:
                    why = (read_text(work / "stderr.txt") or "").strip()[-400:]
                    if fake:
                        print(f"[fake] skipped: the program streamed nothing to the scripted "
                              f"package in the private home's user site-packages "
                              f"(it does not look there){': ' + why if why else ''}", flush=True)
                        return
                    fail(f"no frames on the virtual display: {why}")
                time.sleep(0.2)
            if not fake and not desktop.xdotool("search", "--onlyvisible", "--name",
                                                "^Lumetra virtual display$"):
                fail("the virtual display's window is not shown")
            if desktop.xdotool("search", "--onlyvisible", "--name", "^Lumetra$"):
                fail("the main window is shown; it should be hidden in the tray")
            time.sleep(args.warmup)
            span, total, per_thread, fps, rss, parts = measure_span(
                proc.pid, args.seconds, args.rss_every, frames_now, perf_file(args, label))
            preview = " live_preview=on" if args.live_preview else ""
            report(label, span, args.warmup, total, per_thread, fps, rss, preview, parts)
        finally:
            frames_now.close()
            stop(proc)
            desktop.close()


def run_tool(args):
    cmd = [str(args.bin / "lumetra-theme"), "stream", args.theme, "--virtual-display",
           f"{SCREEN[0]}x{SCREEN[1]}", "--interval", str(args.interval), "--frames", "100000000"]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    progress = {"count": 0, "at": time.monotonic()}
    lines = []
    lock = threading.Lock()

    def read():
        for line in proc.stdout:
            lines.append(line.rstrip())
            if line.startswith("frames=") and "host_ms" not in line:
                with lock:
                    progress["count"] = int(line.split()[0].split("=")[1])
                    progress["at"] = time.monotonic()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()

    def frames_now():
        with lock:
            return progress["count"], progress["at"]

    try:
        wait_until(lambda: frames_now()[0] > 0 or proc.poll() is not None, 30, "the first frame")
        if proc.poll() is not None:
            fail(f"lumetra-theme stream ended: {proc.stderr.read().strip()}")
        time.sleep(args.warmup)
        span, total, per_thread, fps, rss, parts = measure_span(
            proc.pid, args.seconds, args.rss_every, frames_now, perf_file(args, "tool"))
    finally:
        proc.send_signal(signal.SIGINT)
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        reader.join(5)
    summary = next((line for line in reversed(lines) if "render_ms_per_frame" in line), "")
    report("tool", span, args.warmup, total, per_thread, fps, rss,
           f"\n  whole run: {summary}" if summary else "", parts)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--bin", type=Path, default=ROOT / "build" / "release" / "bin")
    p.add_argument("--theme", default="classic_portrait")
    p.add_argument("--seconds", type=float, default=40.0)
    p.add_argument("--warmup", type=float, default=12.0)
    p.add_argument("--interval", type=float, default=0.1)
    p.add_argument("--live-preview", action="store_true")
    p.add_argument("--rss-every", type=float, default=0.0,
                   help="also print the resident memory at this pace (seconds)")
    p.add_argument("--perf-dir", type=Path, default=None,
                   help="also record each run's stacks with perf into DIR/<run>.perf "
                        "(perf adds its own load to the figures)")
    p.add_argument("--only", default="gui,fake,tool",
                   help="comma-separated runs among gui, fake and tool")
    args = p.parse_args()
    args.bin = args.bin.resolve()
    runs = [r.strip() for r in args.only.split(",") if r.strip()]
    for r in runs:
        if r not in ("gui", "fake", "tool"):
            fail(f"unknown run {r!r}")
    for exe in ("lumetra", "lumetra-theme"):
        if not (args.bin / exe).exists():
            fail(f"{args.bin / exe} is missing: build the release preset first")
    for r in runs:
        if r == "tool":
            run_tool(args)
        else:
            run_gui(args, fake=(r == "fake"))


if __name__ == "__main__":
    main()
