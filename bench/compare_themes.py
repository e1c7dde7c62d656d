"""Which of two copies of the themes draws faster, measured in one process.

Usage: build/release/bin/lumetra-theme python bench/compare_themes.py
       OLD_THEMES_DIR NEW_THEMES_DIR [ID,ID...] [--cold]

This machine's speed changes by up to twice within an hour, so figures
from runs minutes apart cannot be compared. Here both copies of each theme
draw in turn, in batches of 64 frames of the samples that
theme_digests.py uses, and the median of each copy's batches is printed
with their ratio (below 1: the new copy is faster). With --cold, frames are
drawn one at a time 50 ms apart and timed in the thread's processor time,
as a stream at 0.1 s finds them: with its caches gone cold.

    lumetra-theme python bench/compare_themes.py /tmp/old/themes themes
"""

import datetime
import importlib.util
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("theme_digests", os.path.join(HERE, "theme_digests.py"))
digests = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(digests)

START = datetime.datetime(2026, 3, 14, 21, 59, 30)
SAMPLES = [digests.sample(i) for i in range(64)]


def draw(theme, i):
    theme.render_frame(SAMPLES[i % 64], START + datetime.timedelta(milliseconds=100 * i), i * 0.1,
                       orient=0)


def hot(themes):
    counts = [0, 0]
    times = [[], []]

    def batch(k):
        start = time.perf_counter()
        for _ in range(64):
            draw(themes[k], counts[k])
            counts[k] += 1
        return (time.perf_counter() - start) / 64 * 1e6

    batch(0), batch(1)
    for r in range(30):
        for k in ((0, 1) if r % 2 == 0 else (1, 0)):
            times[k].append(batch(k))
    return times


def cold(themes):
    times = [[], []]
    for i in range(210):
        for k in ((0, 1) if i % 2 == 0 else (1, 0)):
            start = time.thread_time()
            draw(themes[k], i)
            if i >= 10:
                times[k].append((time.thread_time() - start) * 1e6)
            time.sleep(0.05)
    return times


def main():
    args = [a for a in sys.argv[1:] if a != "--cold"]
    if len(args) < 2:
        raise SystemExit(__doc__)
    measure = cold if "--cold" in sys.argv[1:] else hot
    old = {c.id: c for c in digests.load_themes(args[0])}
    new = {c.id: c for c in digests.load_themes(args[1])}
    wanted = args[2].split(",") if len(args) > 2 else sorted(set(old) & set(new))
    for theme_id in wanted:
        if theme_id == "photo_slideshow_portrait" or theme_id not in old or theme_id not in new:
            continue
        times = measure([old[theme_id](), new[theme_id]()])
        a, b = statistics.median(times[0]), statistics.median(times[1])
        print(f"{theme_id:26s} old {a:7.0f} us  new {b:7.0f} us  new/old {b / a:.3f}")


main()
