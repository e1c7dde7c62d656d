#!/usr/bin/python3
"""Sets what streaming costs the host per frame against the same steps in Python.

Usage: /usr/bin/python3 bench/compare_host.py [--tool PATH_TO_LUMETRA_THEME]
       [--bench PATH_TO_LUMETRA_BENCH] [--frames N] [--repetitions N]

Lumetra's side is `lumetra-theme stream` of a theme that costs nothing to
draw (it hands back one cached frame at the pic size) on a 720x1280 virtual
display at 90 degrees with no pause: its host_ms_per_frame is everything of
a frame but the drawing (metrics sample, fit, turn, send, reports). When
lumetra_bench is built, its stream_host benchmark (the same worker, timed by
Google Benchmark) is printed too.

Python's side is what a Python host does per frame for the same screen: one
psutil sample with the local collector's readings, the quarter turn of the
1280x720 frame with Pillow, and tobytes() to hand the pixels to the SDK.

Both sides run with the malloc settings of bench/compare_pillow.py; this
script re-executes itself with them. Each side reports the median of its
repetitions, and one line is printed per comparison:

    <name> lumetra_ms=<x> python_ms=<y> ratio=<x/y>
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from compare_pillow import ensure_malloc_env  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCREEN = (720, 1280)
ORIENTATION = 90

ZERO_COST_THEME = '''
from PIL import Image
from app.themes.base import Theme


class ZeroCost(Theme):
    id = "zero_cost"
    name = "Zero cost"
    width = %d
    height = %d

    def __init__(self):
        self._frames = {}

    def canvas_size(self, orient):
        return (self.height, self.width) if orient in (90, 270) else (self.width, self.height)

    def render_frame(self, snap, now, t=0.0, *, orient=0):
        size = self.canvas_size(orient)
        if size not in self._frames:
            self._frames[size] = Image.new("RGB", size, (20, 120, 200))
        return self._frames[size]

    def render(self, snap, now, t=0.0):
        return self.render_frame(snap, now, t)
''' % SCREEN


def lumetra_tool_ms(tool, frames):
    """host_ms_per_frame of one `lumetra-theme stream` run."""
    with tempfile.TemporaryDirectory() as themes:
        with open(os.path.join(themes, "zero_cost.py"), "w") as f:
            f.write(ZERO_COST_THEME)
        result = subprocess.run(
            [tool, "stream", "zero_cost", "--themes", themes,
             "--virtual-display", "%dx%d" % SCREEN, "--orientation", str(ORIENTATION),
             "--interval", "0", "--frames", str(frames)],
            capture_output=True, text=True, check=True)
    match = re.search(r"^frames=\d+ fps=\S+ host_ms_per_frame=(\S+) render_ms_per_frame=\S+$",
                      result.stdout, re.MULTILINE)
    if not match:
        raise RuntimeError("no summary line in:\n" + result.stdout)
    return float(match.group(1))


def lumetra_bench_ms(bench, repetitions):
    """Median host time per frame of lumetra_bench's stream_host benchmark."""
    name = "stream_host/%dx%d/%d" % (SCREEN + (ORIENTATION,))
    result = subprocess.run(
        [bench, "--benchmark_filter=^" + re.escape(name) + "(/iterations:[0-9]+)?(/manual_time)?$",
         "--benchmark_format=json", "--benchmark_repetitions=%d" % repetitions],
        capture_output=True, text=True, check=True)
    times = []
    for entry in json.loads(result.stdout)["benchmarks"]:
        if entry.get("run_type", "iteration") != "iteration":
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry.get("time_unit", "ns")]
        times.append(entry["real_time"] * scale)
    if not times:
        raise RuntimeError("lumetra_bench has no benchmark named " + name)
    return statistics.median(times)


def python_host_ms(frames):
    """Mean milliseconds per frame of the same host steps in Python."""
    from PIL import Image

    from compare_psutil import psutil_local_sample

    pic = (SCREEN[1], SCREEN[0]) if ORIENTATION in (90, 270) else SCREEN
    frame = Image.new("RGB", pic, (20, 120, 200))
    turn = Image.Transpose.ROTATE_90

    def host_steps():
        psutil_local_sample()
        frame.transpose(turn).tobytes()

    for _ in range(10):
        host_steps()
    start = time.perf_counter()
    for _ in range(frames):
        host_steps()
    return (time.perf_counter() - start) / frames * 1e3


def main():
    ensure_malloc_env()
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "release", "bin", "lumetra-theme"),
                        help="path to lumetra-theme")
    parser.add_argument("--bench", default=os.path.join(ROOT, "build", "release", "bin", "lumetra_bench"),
                        help="path to lumetra_bench (skipped when missing)")
    parser.add_argument("--frames", type=int, default=300)
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()
    if not os.access(args.tool, os.X_OK):
        parser.error("lumetra-theme not found at " + args.tool)

    # Alternating the two sides lets both see the same machine load.
    ours, theirs = [], []
    for _ in range(args.repetitions):
        ours.append(lumetra_tool_ms(args.tool, args.frames))
        theirs.append(python_host_ms(args.frames))
    python_ms = statistics.median(theirs)
    lumetra_ms = statistics.median(ours)
    print("stream/host_ms_per_frame lumetra_ms=%.3f python_ms=%.3f ratio=%.2f"
          % (lumetra_ms, python_ms, lumetra_ms / python_ms), flush=True)

    if os.access(args.bench, os.X_OK):
        bench_ms = lumetra_bench_ms(args.bench, args.repetitions)
        print("stream_host/%dx%d/%d lumetra_ms=%.3f python_ms=%.3f ratio=%.2f"
              % (SCREEN + (ORIENTATION, bench_ms, python_ms, bench_ms / python_ms)), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
