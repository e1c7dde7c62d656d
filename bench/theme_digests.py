"""Digests of the frames every shipped theme draws, to show that a change
to the themes or their kit leaves every pixel as it was.

Usage: build/release/bin/lumetra-theme python bench/theme_digests.py
       [--themes DIR] [--frames N] [--out FILE] [--compare FILE]

Each theme draws N frames at each mounting it supports, a tenth of a second
and a new sample apart, from one thread and then from two threads in turn
on the same theme object (as the stream and a preview do), so that what a
theme keeps from frame to frame is exercised. The digest of each frame's
pixels goes to --out; with --compare the run fails on the first frame
whose digest differs from the file's.

    lumetra-theme python bench/theme_digests.py --themes OLD/themes --out old.txt
    lumetra-theme python bench/theme_digests.py --compare old.txt
"""

import argparse
import datetime
import hashlib
import importlib.util
import math
import os
import sys
import threading
import types

from app.themes.base import Theme

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ORIENTATIONS = (0, 90, 180, 270)


def sample(i):
    """A sample whose every figure moves, and now and then an odd one."""
    a = i * 0.37
    s = types.SimpleNamespace(
        host="DESKTOP-7F3K2QX" if i % 50 else "\u684c\u9762-\u5de5\u4f5c\u7ad9", source="local",
        cpu_name="AMD Ryzen 7 5800X 8-Core Processor", gpu_name="NVIDIA GeForce RTX 3070",
        cpu_usage=50 + 50 * math.sin(a), cpu_temp=55 + 30 * math.sin(a * 0.5),
        cpu_clock=3600 + 900 * math.cos(a), cpu_fan=1200, gpu_usage=40 + 60 * math.cos(a * 0.8),
        gpu_temp=48 + 40 * math.cos(a * 0.3), gpu_clock=1500 + 400 * math.sin(a * 1.3), gpu_fan=40,
        ram_total_gb=32.0, ram_used_mb=14000 + 3000 * math.sin(a * 0.2), ram_percent=0,
        disks=[("C:", 61 + 0.1 * (i % 10)), ("D:", 83.5), ("E:", 92 - 0.1 * (i % 7))][:1 + i % 3],
        net_up_kb=120 + 110 * math.sin(a * 2.1) + (i % 13),
        net_down_kb=2400 + 2300 * math.cos(a * 1.7) + (i % 29), fps=9.5 + 0.4 * math.sin(a))
    if i % 17 == 5:
        s.cpu_usage, s.gpu_temp, s.disks = float("nan"), -3, []
    if i % 23 == 7:
        s.cpu_usage, s.gpu_usage = 100, 0
    return s


def load_themes(folder):
    themes = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".py") or name.startswith("_"):
            continue
        spec = importlib.util.spec_from_file_location("digest_" + name[:-3],
                                                      os.path.join(folder, name))
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        for value in vars(module).values():
            if isinstance(value, type) and issubclass(value, Theme) and value is not Theme \
                    and value.__module__ == module.__name__:
                themes.append(value)
    return themes


def digest(image):
    return f"{image.mode} {image.size[0]}x{image.size[1]} " + \
        hashlib.sha256(image.tobytes()).hexdigest()[:32]


def frames_of(cls, count):
    """(label, digest) of every frame, in a fixed order."""
    out = []
    for orient in ORIENTATIONS:
        theme = cls()
        start = datetime.datetime(2026, 3, 14, 21, 59, 30)
        for i in range(count):
            now = start + datetime.timedelta(milliseconds=100 * i)
            image = theme.render_frame(sample(i), now, i * 0.1, orient=orient)
            out.append((f"{cls.id} {orient} one {i}", digest(image)))
        # Two threads take turns on one object; each keeps its own frames.
        results = {}
        turns = [threading.Semaphore(0), threading.Semaphore(0)]

        def worker(k):
            for i in range(count // 2):
                turns[k].acquire()
                now = start + datetime.timedelta(milliseconds=100 * (2 * i + k))
                image = theme.render_frame(sample(2 * i + k), now, (2 * i + k) * 0.1,
                                           orient=orient)
                results[2 * i + k] = digest(image)
                turns[1 - k].release()

        threads = [threading.Thread(target=worker, args=(k,)) for k in (0, 1)]
        for t in threads:
            t.start()
        turns[0].release()
        for t in threads:
            t.join()
        out += [(f"{cls.id} {orient} two {i}", results[i]) for i in sorted(results)]
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--themes", default=os.path.join(ROOT, "themes"))
    p.add_argument("--frames", type=int, default=120)
    p.add_argument("--out")
    p.add_argument("--compare")
    args = p.parse_args(sys.argv[1:])
    lines = []
    for cls in load_themes(args.themes):
        if getattr(cls, "id", "") == "photo_slideshow_portrait":
            continue  # its frames show the photo album, not the samples
        lines += [f"{label} {d}" for label, d in frames_of(cls, args.frames)]
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
    print(f"{len(lines)} frames")
    if args.compare:
        with open(args.compare, encoding="utf-8") as f:
            expected = f.read().split("\n")[:-1]
        if len(expected) != len(lines):
            raise SystemExit(f"{len(lines)} frames, the file has {len(expected)}")
        for got, want in zip(lines, expected):
            if got != want:
                raise SystemExit(f"differs: {got}\n    was: {want}")
        print("every frame as in " + args.compare)


if __name__ == "__main__":
    main()
