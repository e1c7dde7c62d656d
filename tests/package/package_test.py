#!/usr/bin/python3
"""Checks of the Debian package, and the installed program at work.

check      lintian finds no error; the desktop entry passes
           desktop-file-validate and the AppStream metadata appstreamcli's
           validation; the icons are there at their sizes; Depends names what
           the programs need at run time; the links on PATH reach the programs.
installed  The package unpacked into a temporary root (dpkg -x): the
           installed lumetra-theme lists the shipped themes and a user's own
           from ~/.local/share/lumetra/themes (one with a shipped id wins over
           the shipped one, a broken one's error names its folder), and the
           installed lumetra streams a user's copy of classic_portrait to the
           virtual display under Xvfb, writing its autostart entry.

usage: package_test.py check|installed (--deb FILE | --deb-dir DIR) [--out DIR]
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
from e2e_test import Desktop, Failure, check, stop, wait_until  # noqa: E402

ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
# What the programs load at run time besides the libraries they link.
RUNTIME_DEPENDS = ("python3-pil", "qt6-qpa-plugins", "fonts-dejavu-core", "fonts-wqy-microhei")
LINKED_DEPENDS = ("libqt6widgets6", "libpython3.11", "libfontconfig1", "libwebp7")


def run(*args, **kw):
    return subprocess.run(list(map(str, args)), capture_output=True, text=True, **kw)


def unpack(deb, root):
    r = run("dpkg-deb", "-x", deb, root)
    check(r.returncode == 0, f"dpkg-deb -x: {r.stderr}")


def check_package(deb, out):
    fields = run("dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Depends").stdout
    info = dict(line.split(": ", 1) for line in fields.splitlines() if ": " in line)
    arch = run("dpkg", "--print-architecture").stdout.strip()
    check(deb.name == f"lumetra_{info['Version']}_{arch}.deb", f"file name {deb.name}")
    depends = [d.split()[0] for d in re.split(r",\s*", info.get("Depends", "")) if d]
    for name in RUNTIME_DEPENDS + LINKED_DEPENDS:
        check(name in depends, f"Depends lacks {name}: {info.get('Depends')}")

    lint = run("lintian", "--tag-display-limit", "0", deb)
    print(lint.stdout.strip() or "lintian: nothing to say")
    errors = [l for l in lint.stdout.splitlines() if l.startswith("E:")]
    check(not errors and lint.returncode == 0, f"lintian errors:\n" + "\n".join(errors))

    with tempfile.TemporaryDirectory(prefix="lumetra-deb-") as tmp:
        root = Path(tmp)
        unpack(deb, root)
        entries = list((root / "usr/share/applications").glob("*.desktop"))
        check(len(entries) == 1, f"desktop entries: {entries}")
        r = run("desktop-file-validate", entries[0])
        check(r.returncode == 0 and not r.stdout.strip(),
              f"desktop-file-validate: {r.stdout}{r.stderr}")
        metainfo = list((root / "usr/share/metainfo").glob("*.metainfo.xml"))
        check(len(metainfo) == 1, f"metainfo files: {metainfo}")
        r = run("appstreamcli", "validate", "--no-net", "--explain", metainfo[0])
        check(r.returncode == 0, f"appstreamcli validate: {r.stdout}{r.stderr}")
        text = metainfo[0].read_text(encoding="utf-8")
        check("<screenshot" in text and "<description>" in text, "metainfo lacks a screenshot")
        check(f"<launchable type=\"desktop-id\">{entries[0].name}</launchable>" in text,
              "the metainfo's launchable is not the desktop entry")

        from PIL import Image
        for size in ICON_SIZES:
            icon = root / f"usr/share/icons/hicolor/{size}x{size}/apps/lumetra.png"
            check(icon.is_file(), f"no icon {icon}")
            with Image.open(icon) as image:
                check(image.size == (size, size), f"{icon} is {image.size}")

        app = root / "usr/lib/lumetra"
        for program in ("lumetra", "lumetra-theme"):
            link = root / "usr/bin" / program
            check(link.is_symlink() and os.readlink(link) == f"../lib/lumetra/{program}",
                  f"{link} is no relative link into the program's folder")
            check(link.resolve() == (app / program).resolve() and os.access(link, os.X_OK),
                  f"{link} does not reach the program")
        check((app / "themes/classic_portrait.py").is_file(), "shipped themes missing")
        check((app / "assets/icon.png").is_file(), "the window's icon is missing")
        check(not list(app.rglob("__pycache__")), "compiled Python files packed")
    print(f"package checks passed: {deb.name}")


def user_theme_from(shipped, theme_id, name, background):
    """A copy of the shipped classic theme with its own id, name and
    background colour, as a user would make one."""
    source = (shipped / "classic_portrait.py").read_text(encoding="utf-8")
    source, n1 = re.subn(r'(\n\s+id\s*=\s*)"classic_portrait"', rf'\1"{theme_id}"', source)
    source, n2 = re.subn(r'(\n\s+name\s*=\s*)"[^"]*"', rf'\1"{name}"', source, count=1)
    source, n3 = re.subn(r"\nBG = \([^)]*\)", f"\nBG = {background}", source, count=1)
    check(n1 == 1 and n2 == 1 and n3 == 1, "classic_portrait.py no longer has id, name and BG")
    return source


def installed(deb, out):
    with tempfile.TemporaryDirectory(prefix="lumetra-installed-") as tmp:
        tmp = Path(tmp)
        root = tmp / "root"
        unpack(deb, root)
        home = tmp / "home"
        home.mkdir(mode=0o700)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=str(home), XDG_RUNTIME_DIR=str(home), TMPDIR=str(tmp))
        shipped = root / "usr/lib/lumetra/themes"
        user = home / ".local/share/lumetra/themes"
        user.mkdir(parents=True)
        background = (70, 20, 110)
        source = user_theme_from(shipped, "my_classic", "My Classic", background)
        (user / "my_classic.py").write_text(source, encoding="utf-8")
        if "_theme_kit.py" in source:  # a theme that reads the kit beside itself
            shutil.copy2(shipped / "_theme_kit.py", user / "_theme_kit.py")
        (user / "bar_strip.py").write_text(
            "from app.themes.base import Theme\n"
            "class Mine(Theme):\n"
            "    id = 'bar_strip'\n    name = 'My own strip'\n    width = 480\n    height = 480\n"
            "    def render(self, snap, now, t=0.0):\n"
            "        from PIL import Image\n        return Image.new('RGB', (480, 480))\n",
            encoding="utf-8")
        (user / "broken.py").write_text("def oops(:\n", encoding="utf-8")

        tool = root / "usr/bin/lumetra-theme"
        r = run(tool, "list", env=env, timeout=120)
        check(r.returncode == 0, f"lumetra-theme list: exit {r.returncode}\n{r.stderr}")
        rows = [line.split("\t") for line in r.stdout.splitlines()]
        ids = [row[0] for row in rows]
        print(r.stdout.strip())
        check(ids.count("bar_strip") == 1, f"bar_strip listed {ids.count('bar_strip')} times")
        by_id = {row[0]: row for row in rows}
        for theme_id in ("classic_portrait", "wide_dashboard", "photo_slideshow_portrait"):
            check(theme_id in by_id and by_id[theme_id][3] == str(shipped),
                  f"shipped {theme_id} missing or from elsewhere: {by_id.get(theme_id)}")
        check(by_id["bar_strip"][1:] == ["My own strip", "480x480", str(user)],
              f"the user's bar_strip did not win: {by_id['bar_strip']}")
        check(ids.index("bar_strip") < ids.index("classic_portrait"),
              "the user's bar_strip did not take the shipped one's place")
        check(by_id.get("my_classic", [None, None])[1:] == ["My Classic", "720x1280", str(user)],
              f"the user's copy of classic_portrait: {by_id.get('my_classic')}")
        check(f"{user / 'broken.py'}: " in r.stderr, f"the error line names no folder: {r.stderr}")

        settings = home / "AppData/Roaming/Lumetra/settings.json"
        settings.parent.mkdir(parents=True)
        settings.write_text(json.dumps({"theme_id": "my_classic", "style_theme_id": "my_classic",
                                        "language": "en_US"}), encoding="utf-8")
        screen = tmp / "screen"
        desktop = Desktop()
        try:
            proc = subprocess.Popen(
                [str(root / "usr/bin/lumetra"), "--virtual-display=720x1280",
                 f"--virtual-display-dir={screen}"],
                env=dict(env, DISPLAY=desktop.display, QT_QPA_PLATFORM="xcb"),
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                frames = screen / "frames.txt"
                wait_until(lambda: frames.exists() and int(frames.read_text() or 0) >= 5, 90,
                           "frames of the user's theme on the virtual display")
                time.sleep(1.0)
                desktop.screenshot(out / "installed_window.png")
                shutil.copy2(screen / "latest.png", out / "installed_latest.png")
                from PIL import Image
                with Image.open(out / "installed_latest.png") as image:
                    corner = image.convert("RGB").getpixel((2, 2))
                check(corner == background,
                      f"the virtual display shows {corner} in its corner, not the user's {background}")
                entry = home / ".config/autostart/lumetra.desktop"
                check(entry.is_file(), "no autostart entry at a start with autostart on")
                exe = (root / "usr/lib/lumetra/lumetra").resolve()
                check(f'\nExec="{exe}" --minimized\n' in entry.read_text(encoding="utf-8"),
                      f"the autostart entry does not start {exe}")
            finally:
                stop(proc)
                _, err = proc.communicate()
            check(proc.returncode == 0, f"exit code {proc.returncode}\n{err}")
        finally:
            desktop.close()
        # The default photos folder lies beside the program where the
        # program's folder is writable, which it is to root (as this test
        # runs in CI); an ordinary user's goes to Pictures/Lumetra instead.
        own_writes = {"__pycache__"} if os.geteuid() == 0 else {"photos", "__pycache__"}
        leftovers = [p for p in (root / "usr/lib/lumetra").rglob("*")
                     if p.name in own_writes]
        check(not leftovers, f"the program wrote into its own folder: {leftovers}")
    print("the installed programs work")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=("check", "installed"))
    parser.add_argument("--deb", type=Path)
    parser.add_argument("--deb-dir", type=Path)
    parser.add_argument("--out", type=Path, default=Path(tempfile.gettempdir()) / "lumetra-package")
    args = parser.parse_args()
    deb = args.deb
    if deb is None:
        found = sorted(args.deb_dir.glob("lumetra_*.deb"))
        if len(found) != 1:
            print(f"expected one lumetra_*.deb in {args.deb_dir}, found {found}", file=sys.stderr)
            return 1
        deb = found[0]
    args.out.mkdir(parents=True, exist_ok=True)
    try:
        (check_package if args.what == "check" else installed)(deb.resolve(), args.out.resolve())
    except Failure as e:
        print(f"FAILED {args.what}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
