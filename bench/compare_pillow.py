#!/usr/bin/python3
"""Times Lumetra's imaging operations against Pillow's on this machine.

Usage: /usr/bin/python3 bench/compare_pillow.py [PATH_TO_LUMETRA_BENCH]
       [--repetitions N] [--min-time SECONDS] [--filter REGEX]

Runs each operation in lumetra_bench (Google Benchmark, JSON output) and the
same operation in Pillow, one operation after the other so that both sides
see the same machine load, and prints one line per operation:

    <name> lumetra_us=<x> pillow_us=<y> speedup=<y/x>

One repetition is the mean time per call over at least --min-time seconds;
the two sides take turns, one repetition each, and each side reports its
fastest repetition, because other work on the machine (builds, other
benchmarks) only ever adds time, to either side at random.
Operations named paced_* are timed another way: see PACE_S.

Both sides run with glibc told to keep freed memory (MALLOC_MMAP_THRESHOLD_,
MALLOC_TRIM_THRESHOLD_): on these machines a freshly mapped page costs far
more on first touch than the operations themselves, and Pillow allocates a
new image on every call. The script re-executes itself with those settings
and passes them on to lumetra_bench.

The operations are this file's defaults followed by any that another script
added with register() (or the @operation decorator) before calling main();
each name must be a benchmark in lumetra_bench.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time

MALLOC_ENV = {
    "MALLOC_MMAP_THRESHOLD_": "33554432",
    "MALLOC_TRIM_THRESHOLD_": "17179869184",
}

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_BENCH = os.path.join(ROOT, "build", "release", "bin", "lumetra_bench")


def ensure_malloc_env():
    """Re-executes this script with MALLOC_ENV unless it is already set."""
    if all(os.environ.get(k) == v for k, v in MALLOC_ENV.items()):
        return
    env = dict(os.environ)
    env.update(MALLOC_ENV)
    os.execve(sys.executable, [sys.executable] + sys.argv, env)


# Operations added by other scripts: name -> factory. A factory builds the
# inputs and returns the Pillow call to time.
OPERATIONS = {}


def register(name, factory):
    """Adds an operation; `name` must be a benchmark name in lumetra_bench."""
    OPERATIONS[name] = factory


def operation(name):
    def wrap(factory):
        register(name, factory)
        return factory

    return wrap


def noise_image(mode, size):
    # Noise in every channel, alpha included, as lumetra_bench uses: Pillow's
    # speed does not depend on the content, Lumetra's only gets better.
    from PIL import Image

    return Image.frombytes(mode, size, os.urandom(size[0] * size[1] * len(mode)))


def pillow_prepare_frame(image, screen_w, screen_h, orientation):
    """The frame preparation in Pillow, step by step."""
    from PIL import Image

    turns = {
        90: Image.Transpose.ROTATE_90,
        180: Image.Transpose.ROTATE_180,
        270: Image.Transpose.ROTATE_270,
    }
    pic = (screen_h, screen_w) if orientation in (90, 270) else (screen_w, screen_h)
    if image.mode not in ("RGB", "RGBA"):
        image = image.convert("RGB")
    if image.size != pic:
        image = image.resize(pic, Image.LANCZOS)
    if orientation in turns:
        image = image.transpose(turns[orientation])
    if image.size != (screen_w, screen_h):
        image = image.resize((screen_w, screen_h), Image.LANCZOS)
    return image


def default_operations():
    from PIL import Image

    ops = {}

    for screen_w, screen_h in ((480, 480), (720, 1280), (480, 1920)):
        for degrees in (90, 180, 270):
            for mode in ("RGB", "RGBA"):
                pic = (screen_h, screen_w) if degrees in (90, 270) else (screen_w, screen_h)

                def factory(mode=mode, pic=pic, sw=screen_w, sh=screen_h, d=degrees):
                    frame = noise_image(mode, pic)
                    return lambda: pillow_prepare_frame(frame, sw, sh, d)

                ops[f"prepare_frame/{screen_w}x{screen_h}/{degrees}/{mode}"] = factory

    # The same turn once every 30 ms, as a stream meets it (see PACE_S).
    for mode in ("RGB", "RGBA"):

        def factory(mode=mode):
            frame = noise_image(mode, (1280, 720))
            return lambda: pillow_prepare_frame(frame, 720, 1280, 90)

        ops[f"paced_turn/720x1280/90/{mode}"] = factory

    for src, dst in (((480, 480), (720, 1280)), ((1280, 720), (480, 800)), ((720, 1280), (360, 640))):
        for mode in ("RGB", "RGBA"):

            def factory(mode=mode, src=src, dst=dst):
                image = noise_image(mode, src)
                return lambda: image.resize(dst, Image.LANCZOS)

            ops[f"resize_lanczos/{src[0]}x{src[1]}/{dst[0]}x{dst[1]}/{mode}"] = factory

    for mode in ("RGB", "RGBA"):

        def factory(mode=mode):
            a = noise_image(mode, (720, 1280))
            b = noise_image(mode, (720, 1280))
            return lambda: Image.blend(a, b, 0.5)

        ops[f"blend/720x1280/{mode}"] = factory
    return ops


# Operations named paced_* run once per PACE_S, as frames of a stream do: by
# then the frame has left the processor's caches (on a shared virtual
# machine other guests see to that within milliseconds), and lumetra_bench's
# helper thread has gone to sleep. Each side reports the mean of PACED_CALLS
# calls, each timed alone.
PACE_S = 0.03
PACED_CALLS = 60


def time_pillow_paced(call):
    total = 0.0
    for _ in range(PACED_CALLS):
        time.sleep(PACE_S)
        start = time.perf_counter()
        call()
        total += time.perf_counter() - start
    return total / PACED_CALLS * 1e6


def time_pillow(call, repetitions, min_time):
    """Fastest repetition's mean microseconds per call."""
    call()
    results = []
    for _ in range(repetitions):
        count = 0
        start = time.perf_counter()
        elapsed = 0.0
        while elapsed < min_time or count == 0:
            call()
            count += 1
            elapsed = time.perf_counter() - start
        results.append(elapsed / count * 1e6)
    return min(results)


def time_lumetra(bench, name, repetitions, min_time):
    """Fastest repetition's real time per call, in microseconds."""
    command = [
        bench,
        "--benchmark_filter=^" + re.escape(name) + "(/iterations:[0-9]+)?(/real_time|/manual_time)?$",
        "--benchmark_format=json",
        "--benchmark_repetitions=%d" % repetitions,
        "--benchmark_min_time=%g" % min_time,
    ]
    result = subprocess.run(command, capture_output=True, text=True, check=True)
    report = json.loads(result.stdout)
    times = []
    for entry in report["benchmarks"]:
        if entry.get("run_type", "iteration") != "iteration":
            continue
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[entry.get("time_unit", "ns")]
        times.append(entry["real_time"] * scale)
    if not times:
        raise RuntimeError("lumetra_bench has no benchmark named " + name)
    return min(times)


def main(argv=None):
    ensure_malloc_env()
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench", nargs="?", default=DEFAULT_BENCH, help="path to lumetra_bench")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--min-time", type=float, default=0.2, help="seconds per repetition")
    parser.add_argument("--filter", default="", help="only operations whose name matches")
    args = parser.parse_args(argv)
    if not os.access(args.bench, os.X_OK):
        parser.error("lumetra_bench not found at " + args.bench)

    operations = default_operations()
    operations.update(OPERATIONS)
    for name, factory in operations.items():
        if args.filter and not re.search(args.filter, name):
            continue
        if name.startswith("paced_"):
            lumetra_us = time_lumetra(args.bench, name, 1, args.min_time)
            pillow_us = time_pillow_paced(factory())
        else:
            # Repetitions alternate between the two sides, so that a burst of
            # other work on the machine slows one repetition of each rather
            # than every repetition of one side.
            call = factory()
            lumetra_us = pillow_us = float("inf")
            for _ in range(args.repetitions):
                lumetra_us = min(lumetra_us, time_lumetra(args.bench, name, 1, args.min_time))
                pillow_us = min(pillow_us, time_pillow(call, 1, args.min_time))
        print(
            "%s lumetra_us=%.1f pillow_us=%.1f speedup=%.2f"
            % (name, lumetra_us, pillow_us, pillow_us / lumetra_us),
            flush=True,
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
