#!/usr/bin/python3
"""A user's own themes folder beside the shipped one, as lumetra-theme sees
it: `new` writes there by default (XDG_DATA_HOME when absolute, else
~/.local/share); `list` reads the shipped folder, then the user's; a user
theme with a shipped id is listed once, the user's in the shipped one's
place; a user script named like a shipped one is a theme of its own; a
broken user script's error line begins with its full path.

usage: user_themes_check.py LUMETRA_THEME
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

THEME = """from app.themes.base import Theme
class Mine(Theme):
    id = {id!r}
    name = {name!r}
    width = 240
    height = 320
    def render(self, snap, now, t=0.0):
        from PIL import Image
        return Image.new("RGB", (240, 320))
"""


def run(tool, env, *args):
    return subprocess.run([tool, *args], capture_output=True, text=True, timeout=120, env=env)


def listing(tool, env, failures, what):
    r = run(tool, env, "list")
    if r.returncode != 0:
        failures.append(f"{what}: list exit {r.returncode}: {r.stderr}")
    return [line.split("\t") for line in r.stdout.splitlines()], r.stderr


def main():
    tool = sys.argv[1]
    shipped = str(Path(tool).resolve().parent / "themes")
    failures = []
    with tempfile.TemporaryDirectory() as d:
        home = Path(d) / "home"
        home.mkdir()
        base = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        base["HOME"] = str(home)

        # Where the user's folder is, by the XDG rules.
        for data_home, expected in ((str(Path(d) / "data"), Path(d) / "data/lumetra/themes"),
                                    (None, home / ".local/share/lumetra/themes"),
                                    ("relative/data", home / ".local/share/lumetra/themes")):
            env = dict(base, **({"XDG_DATA_HOME": data_home} if data_home else {}))
            made = run(tool, env, "new", f"Mine {len(failures)}")
            written = list(expected.glob("mine_*.py"))
            if made.returncode != 0 or len(written) != 1 or str(expected) not in made.stdout:
                failures.append(f"new with XDG_DATA_HOME={data_home}: {made.stdout}{made.stderr}"
                                f" -> {written}")
            for f in written:
                f.unlink()

        env = dict(base, XDG_DATA_HOME=str(Path(d) / "data"))
        user = Path(d) / "data/lumetra/themes"
        before, _ = listing(tool, env, failures, "shipped only")
        ids_before = [row[0] for row in before]
        for row in before:
            if row[3] != shipped:
                failures.append(f"shipped theme from elsewhere: {row}")

        (user / "classic.py").write_text(THEME.format(id="classic_portrait", name="Mine"), "utf-8")
        (user / "wide_dashboard.py").write_text(THEME.format(id="wide_mine", name="Wide"), "utf-8")
        (user / "broken.py").write_text("def oops(:\n", "utf-8")
        rows, errors = listing(tool, env, failures, "with the user's")
        ids = [row[0] for row in rows]
        by_id = {row[0]: row for row in rows}
        expected_ids = ids_before + ["wide_mine"]
        if ids != expected_ids:
            failures.append(f"ids {ids}, expected {expected_ids}")
        if by_id.get("classic_portrait", [])[1:] != ["Mine", "240x320", str(user)]:
            failures.append(f"the user's classic_portrait did not win: {by_id.get('classic_portrait')}")
        if by_id.get("wide_dashboard", [""] * 4)[3] != shipped:
            failures.append(f"the shipped wide_dashboard is gone: {by_id.get('wide_dashboard')}")
        broken = [line for line in errors.splitlines() if line.startswith(f"{user / 'broken.py'}: ")]
        if len(broken) != 1:
            failures.append(f"the broken script's error names no folder:\n{errors}")
    if failures:
        print("\n".join(failures))
        return 1
    print("the user's themes folder works")
    return 0


if __name__ == "__main__":
    sys.exit(main())
