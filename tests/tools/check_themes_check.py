#!/usr/bin/python3
"""`lumetra-theme check` over a table of fixture themes, one folder each: the
exit status, the error with its file and line, and the warnings it prints.

usage: check_themes_check.py LUMETRA_THEME
"""
import subprocess
import sys
import tempfile
from pathlib import Path

HEAD = """
import time
from PIL import Image
from app.themes.base import Theme

class T(Theme):
    id = "t"
    name = "T"
    width = {w}
    height = {h}

    def render(self, snap, now, t=0.0):
"""

GOOD = HEAD + """        return Image.new("RGB", (self.width, self.height), (20, 40, 60))
"""

# (name, source, extra arguments, exit status, texts the report holds)
CASES = [
    ("good", GOOD.format(w=720, h=1280), [], 0,
     ["t (t.py)", "  0°: 720x1280\n", "stretched to 1280x720", "image mode: RGB\n", "ok (2 warnings)",
      "1 theme checked, 0 failed"]),
    ("syntax error", "class T(\n", [], 1, ["t.py:1: ", "0 themes checked, 1 failed"]),
    ("fails at load", "\n\nraise RuntimeError('no fonts here')\n", [], 1,
     ["t.py:3: no fonts here"]),
    ("no theme class", "X = 1\n", [], 1, ["error: t.py: 未找到 Theme 子类"]),
    # Fails only for one sample: the error names the line and the cases.
    ("eight disks", HEAD.format(w=720, h=1280) + """        img = Image.new("RGB", (self.width, self.height))
        img.getpixel((0, 160 * len(snap.disks)))  # one row per drive
        return img
""", [], 1, ["error: t.py:14: image index out of range [eight disks at 0°, eight disks at 90°, "
             "eight disks at 180°, eight disks at 270°]", "FAILED"]),
    ("no GPU", HEAD.format(w=720, h=1280) + """        width = int(self.width * len(snap.gpu_name) / len(snap.gpu_name))
        return Image.new("RGB", (width, self.height))
""", [], 1, ["t.py:13: division by zero", "[zeros at 0°, no GPU at 0°, zeros at 90°, no GPU at 90°"]),
    ("not an image", HEAD.format(w=720, h=1280) + "        return 'frame'\n", [], 1,
     ["render_frame returned no usable image"]),
    ("palette", HEAD.format(w=720, h=1280) + """        return Image.new("P", (self.width, self.height))
""", [], 0, ["image mode: P  (converted to RGB for every frame)"]),
    ("slow", HEAD.format(w=72, h=128) + """        time.sleep(0.03)
        return Image.new("RGB", (self.width, self.height))
""", ["--budget-ms", "10"], 1, ["error: median over budget", "FAILED"]),
    ("slow within budget", HEAD.format(w=72, h=128) + """        time.sleep(0.03)
        return Image.new("RGB", (self.width, self.height))
""", ["--budget-ms", "200"], 0, ["budget 200 ms\n", "ok"]),
    ("named theme missing", GOOD.format(w=720, h=1280), ["nope"], 1,
     ["nope\n  error: no theme with this id", "0 themes checked, 1 failed"]),
    ("named theme", GOOD.format(w=720, h=1280), ["t"], 0, ["1 theme checked, 0 failed"]),
]


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as d:
        for name, source, extra, status, texts in CASES:
            folder = Path(d) / name.replace(" ", "_")
            folder.mkdir()
            (folder / "t.py").write_text(source, encoding="utf-8")
            run = subprocess.run([tool, "check", "--themes", str(folder), *extra],
                                 capture_output=True, text=True, timeout=120)
            if run.returncode != status:
                failures.append(f"{name}: exit {run.returncode}, expected {status}\n{run.stdout}{run.stderr}")
            for text in texts:
                if text not in run.stdout:
                    failures.append(f"{name}: report lacks {text!r}\n{run.stdout}")
        # Usage errors are told apart from failing themes.
        run = subprocess.run([tool, "check", "--themes", str(Path(d) / "absent")],
                             capture_output=True, text=True, timeout=60)
        if run.returncode != 2 or "no themes folder" not in run.stderr:
            failures.append(f"missing folder: exit {run.returncode}: {run.stderr}")
    if failures:
        print("\n".join(failures))
        return 1
    print(f"{len(CASES)} cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
