#!/usr/bin/env python3
"""Peak memory of decoding large photos onto a 720 x 1280 slide.

Writes 64-megapixel photos (9248 x 6936) as PNG, interlaced PNG, lossy and
lossless WebP, BMP and JPEG into a temporary folder (Pillow, so run with
/usr/bin/python3), runs build/release/bin/lumetra_photo_peak on each under
/usr/bin/time -v, and prints the maximum resident set size, beside that of
the same program loading a small photo (the program's own floor).

    /usr/bin/python3 bench/measure_photo_memory.py [BUILD_BIN_DIR]
"""
import os
import re
import subprocess
import sys
import tempfile

from PIL import Image

SIZE = (9248, 6936)


def photo(size):
    # Grain over gradients: something a decoder must really work through.
    w, h = size
    grain = Image.effect_noise(size, 40)
    across = Image.linear_gradient("L").rotate(90).resize(size)
    down = Image.linear_gradient("L").resize(size)
    return Image.merge("RGB", (across, Image.blend(grain, down, 0.6), down))


def peak_kib(program, path):
    run = subprocess.run(["/usr/bin/time", "-v", program, path], capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit(f"{path}: {run.stderr.strip()}")
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1))
    return peak, run.stdout.strip()


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    bin_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "release", "bin")
    program = os.path.join(bin_dir, "lumetra_photo_peak")
    with tempfile.TemporaryDirectory() as tmp:
        small = os.path.join(tmp, "small.png")
        photo((640, 480)).save(small)
        big = photo(SIZE)
        files = {
            "PNG": ("big.png", dict()),
            "PNG, interlaced": ("big-interlaced.png", dict(interlace=1)),
            "WebP, lossy": ("big.webp", dict(quality=80)),
            "WebP, lossless": ("big-lossless.webp", dict(lossless=True, method=0)),
            "BMP": ("big.bmp", dict()),
            "JPEG": ("big.jpg", dict(quality=90)),
        }
        floor, _ = peak_kib(program, small)
        print(f"floor (640 x 480 PNG): {floor / 1024:.0f} MiB")
        for label, (name, options) in files.items():
            path = os.path.join(tmp, name)
            if label == "PNG, interlaced":
                # Pillow does not write interlaced PNG; ImageMagick does.
                subprocess.run(["convert", os.path.join(tmp, "big.png"), "-interlace", "PNG",
                                path], check=True)
            else:
                big.save(path, **options)
            kib, out = peak_kib(program, path)
            size_mib = os.path.getsize(path) / 2**20
            print(f"{label:16} {SIZE[0]} x {SIZE[1]}, file {size_mib:6.1f} MiB: "
                  f"peak {kib / 1024:6.0f} MiB ({out})")
            if label != "PNG":
                os.remove(path)


if __name__ == "__main__":
    main()
