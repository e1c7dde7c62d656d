#!/usr/bin/python3
"""The theme guide's examples work: every ```python block that starts with
"# themes/NAME.py" is saved under that name beside the shipped kit and must
pass `lumetra-theme check`; every other one runs in the scripting
environment and must succeed. Its pictures match what the picture script
draws now.

usage: docs_examples_check.py LUMETRA_THEME SOURCE_DIR
"""
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from PIL import Image, ImageChops

BLOCK = re.compile(r"^```python\n(.*?)^```", re.M | re.S)
THEME_FILE = re.compile(r"# themes/(\w+\.py)\n")


def main():
    tool, source = sys.argv[1], Path(sys.argv[2])
    guide = (source / "docs" / "themes.md").read_text(encoding="utf-8")
    blocks = BLOCK.findall(guide)
    failures = []
    with tempfile.TemporaryDirectory() as d:
        themes = Path(d) / "themes"
        themes.mkdir()
        shutil.copy(source / "themes" / "_theme_kit.py", themes)
        scripts = []
        for i, block in enumerate(blocks):
            named = THEME_FILE.match(block)
            if named:
                (themes / named.group(1)).write_text(block, encoding="utf-8")
            else:
                script = Path(d) / f"example_{i}.py"
                script.write_text(block, encoding="utf-8")
                scripts.append(script)
        if not any(themes.glob("[!_]*.py")) or not scripts:
            failures.append(f"expected theme and script examples, found {len(blocks)} blocks")
        run = subprocess.run([tool, "check", "--themes", str(themes)], capture_output=True, text=True,
                             timeout=300)
        if run.returncode != 0:
            failures.append(f"check of the guide's themes failed:\n{run.stdout}{run.stderr}")
        for script in scripts:
            run = subprocess.run([tool, "python", str(script)], capture_output=True, text=True,
                                 timeout=120)
            if run.returncode != 0:
                failures.append(f"{script.name} failed:\n{script.read_text()}\n{run.stderr}")

        pictures = Path(d) / "images"
        run = subprocess.run([tool, "python", str(source / "docs" / "make_pictures.py"), str(pictures)],
                             capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            failures.append(f"make_pictures.py failed: {run.stderr}")
        else:
            for made in pictures.glob("*.png"):
                with Image.open(made) as new, Image.open(source / "docs" / "images" / made.name) as kept:
                    if new.size != kept.size or ImageChops.difference(new.convert("RGB"),
                                                                      kept.convert("RGB")).getbbox():
                        failures.append(f"docs/images/{made.name} is out of date: run "
                                        "lumetra-theme python docs/make_pictures.py")
    if failures:
        print("\n".join(failures))
        return 1
    print(f"{len(blocks)} examples work")
    return 0


if __name__ == "__main__":
    sys.exit(main())
