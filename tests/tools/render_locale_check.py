#!/usr/bin/python3
"""`lumetra-theme render` draws the same pixels whatever locale it runs in:
the fonts a theme asks for are chosen for the text, never for the user's
language (under LANG=zh_CN a Chinese face once took the place of the bold
face of Classic's clock). The theme here draws Latin and Chinese text in
both weights and nothing that moves, so that every run draws the same.

usage: render_locale_check.py LUMETRA_THEME
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

from PIL import Image, ImageChops

LOCALES = [
    {"LANG": "C"},
    {"LANG": "zh_CN.UTF-8"},
    {"LANG": "en_US.UTF-8", "LC_ALL": "zh_CN.UTF-8"},
]


THEME = """
from PIL import Image, ImageDraw
from app.themes.base import Theme
from app.themes.draw_utils import load_font


class Fonts(Theme):
    id = "fonts"
    name = "Fonts"
    width = 480
    height = 200

    def render(self, snap, now, t=0.0):
        img = Image.new("RGB", (self.width, self.height), (10, 12, 16))
        d = ImageDraw.Draw(img)
        d.text((10, 5), "09:41", font=load_font(72, bold=True), fill=(240, 240, 240))
        d.text((10, 100), "WORKSTATION 52°C", font=load_font(28), fill=(200, 200, 200))
        d.text((10, 145), "处理器 显卡", font=load_font(28, cjk=True), fill=(200, 200, 200))
        return img
"""


def render(tool, themes, out, env_extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANG"}
    env.update(env_extra)
    subprocess.run([tool, "render", "fonts", "--themes", str(themes), "--mock",
                    "--screen", "480x200", "--out", str(out)], check=True, env=env)
    return Image.open(out).convert("RGB")


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as d:
        themes = Path(d) / "themes"
        themes.mkdir()
        (themes / "fonts.py").write_text(THEME, encoding="utf-8")
        frames = [render(tool, themes, Path(d) / f"f{i}.png", env)
                  for i, env in enumerate(LOCALES)]
        for env, frame in zip(LOCALES[1:], frames[1:]):
            box = ImageChops.difference(frames[0], frame).getbbox()
            if box is not None:
                print(f"{env}: the frame differs from LANG=C's within {box}")
                return 1
    print("the same pixels under", ", ".join(str(e) for e in LOCALES))
    return 0


if __name__ == "__main__":
    sys.exit(main())
