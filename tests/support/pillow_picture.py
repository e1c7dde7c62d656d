"""Pillow's picture of each photo named on the command line, as the slideshow
reference sees it: opened, turned upright by ImageOps.exif_transpose and
converted to RGB. For each file, on standard output: a line "ok WIDTH
HEIGHT" followed by the RGB bytes, or a line "refused: REASON"."""

import sys
import warnings

from PIL import Image, ImageOps


def main():
    warnings.simplefilter("ignore")
    out = sys.stdout.buffer
    for path in sys.argv[1:]:
        try:
            with Image.open(path) as image:
                rgb = ImageOps.exif_transpose(image).convert("RGB")
        except Exception as e:  # every failure is the photo's own
            reason = (type(e).__name__ + ": " + str(e)).replace("\n", " ")
            out.write(b"refused: " + reason.encode("utf-8", "replace") + b"\n")
            continue
        out.write(b"ok %d %d\n" % rgb.size)
        out.write(rgb.tobytes())
    out.flush()


if __name__ == "__main__":
    main()
