#!/usr/bin/python3
"""Times the slideshow's photo work against Pillow's on this machine.

Usage: /usr/bin/python3 bench/compare_pillow_slideshow.py [PATH_TO_LUMETRA_BENCH]
       [--repetitions N] [--min-time SECONDS] [--filter REGEX]

Adds these operations to compare_pillow.py and runs only them unless
--filter says otherwise:

    cover_fit/jpeg_4000x3000/720x1280  a slide from a 12-megapixel JPEG file
    cover_fit/png_1920x1080/720x1280   a slide from a full-HD PNG file
    album_frame/fading/720x1280        a cross-faded frame, against Image.blend

Pillow does a slide the straightforward way: open, convert to RGB, resize by
the larger ratio with LANCZOS, crop the middle. Both sides decode the same
files: lumetra_bench writes them into LUMETRA_BENCH_PHOTOS when they are
missing, and it runs before Pillow for each operation.
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import compare_pillow  # noqa: E402

SLIDE = (720, 1280)
FILES = {
    "cover_fit/jpeg_4000x3000/720x1280": "jpeg_4000x3000.jpg",
    "cover_fit/png_1920x1080/720x1280": "png_1920x1080.png",
}


def pillow_cover_fit(path, size):
    from PIL import Image

    img = Image.open(path).convert("RGB")
    (sw, sh), (tw, th) = img.size, size
    scale = max(tw / sw, th / sh)
    nw, nh = max(1, round(sw * scale)), max(1, round(sh * scale))
    img = img.resize((nw, nh), Image.LANCZOS)
    left, top = max(0, (nw - tw) // 2), max(0, (nh - th) // 2)
    return img.crop((left, top, left + tw, top + th))


def register_slideshow_operations():
    photos = os.environ.setdefault(
        "LUMETRA_BENCH_PHOTOS", os.path.join(tempfile.gettempdir(), "lumetra-bench-photos")
    )

    for name, file_name in FILES.items():

        def factory(path=os.path.join(photos, file_name)):
            if not os.path.exists(path):
                raise RuntimeError(path + " is missing; lumetra_bench writes it")
            return lambda: pillow_cover_fit(path, SLIDE)

        compare_pillow.register(name, factory)

    @compare_pillow.operation("album_frame/fading/720x1280")
    def fading():
        from PIL import Image

        a = compare_pillow.noise_image("RGB", SLIDE)
        b = compare_pillow.noise_image("RGB", SLIDE)
        return lambda: Image.blend(a, b, 0.5)


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    if not any(a == "--filter" or a.startswith("--filter=") for a in argv):
        argv += ["--filter", "^(cover_fit|album_frame)/"]
    register_slideshow_operations()
    return compare_pillow.main(argv)


if __name__ == "__main__":
    sys.exit(main())
