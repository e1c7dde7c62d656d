#!/usr/bin/python3
"""Times one local metrics sample in Lumetra and the same readings through
psutil on this machine, and prints one line per comparison:

    <name> lumetra_us=<x> psutil_us=<y> speedup=<y/x>

Lumetra's figure comes from lumetra_bench (Google Benchmark, median of
several repetitions); psutil's from timeit, median of as many repetitions.
Run with Debian's interpreter, which has python3-psutil:

    /usr/bin/python3 bench/compare_psutil.py --bench build/release/bin/lumetra_bench
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import timeit

import psutil

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPETITIONS = 5


def psutil_local_sample():
    """The readings of one local sample, in the collector's order and with
    its partition rules: at most three drives, each mount point once, no
    optical drives, unreadable drives skipped."""
    psutil.cpu_percent(interval=None)
    psutil.cpu_freq()
    psutil.virtual_memory()
    taken = []
    disks = []
    for part in psutil.disk_partitions():
        if len(disks) >= 3:
            break
        if part.mountpoint in taken or "cdrom" in (part.opts or "").lower():
            continue
        try:
            usage = psutil.disk_usage(part.mountpoint)
        except Exception:
            continue
        disks.append(usage.percent)
        taken.append(part.mountpoint)
    psutil.net_io_counters()


COMPARISONS = {
    "metrics_sample/local": psutil_local_sample,
}


def lumetra_us(bench, name):
    out = subprocess.run(
        [bench, f"--benchmark_filter=^{name}(/real_time)?$", "--benchmark_format=json",
         f"--benchmark_repetitions={REPETITIONS}", "--benchmark_report_aggregates_only=true"],
        check=True, capture_output=True, text=True).stdout
    for run in json.loads(out)["benchmarks"]:
        if run.get("aggregate_name") == "median":
            scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[run["time_unit"]]
            return run["real_time"] * scale
    raise RuntimeError(f"{name}: no median in lumetra_bench output")


def psutil_us(fn):
    fn()  # the first processor reading only sets psutil's baseline
    timer = timeit.Timer(fn)
    number, _ = timer.autorange()
    runs = timer.repeat(repeat=REPETITIONS, number=number)
    return statistics.median(runs) / number * 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", default=os.path.join(ROOT, "build", "release", "bin", "lumetra_bench"),
                        help="path of lumetra_bench")
    args = parser.parse_args()
    if not os.access(args.bench, os.X_OK):
        sys.exit(f"compare_psutil: {args.bench} is not built")
    for name, fn in COMPARISONS.items():
        ours = lumetra_us(args.bench, name)
        theirs = psutil_us(fn)
        print(f"{name} lumetra_us={ours:.1f} psutil_us={theirs:.1f} speedup={theirs / ours:.2f}")


if __name__ == "__main__":
    main()
