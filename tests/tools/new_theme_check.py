#!/usr/bin/python3
"""`lumetra-theme new` writes a starter of each shape, with the kit copied
beside it, that passes `check` without a stretched frame where its shape
fits; it never overwrites a script and refuses a name it cannot make an id
from.

usage: new_theme_check.py LUMETRA_THEME
"""
import subprocess
import sys
import tempfile
from pathlib import Path


def run(tool, *args):
    return subprocess.run([tool, *args], capture_output=True, text=True, timeout=120)


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as d:
        themes = Path(d) / "new folder"
        # (name, shape switch, id, angles at which a 720x1280 panel stretches it)
        cases = [
            ('Night "Owl" \\ 夜', "--portrait", "night_owl", ["90°", "270°"]),
            ("Wide one", "--landscape", "wide_one", ["0°", "180°"]),
            ("3 in 1", "--aware", "theme_3_in_1", []),
            ("plain", None, "plain", []),
        ]
        for name, shape, theme_id, stretched in cases:
            made = run(tool, "new", name, "--themes", str(themes), *([shape] if shape else []))
            if made.returncode != 0 or not (themes / f"{theme_id}.py").is_file():
                failures.append(f"new {name!r}: exit {made.returncode}: {made.stdout}{made.stderr}")
                continue
            checked = run(tool, "check", theme_id, "--themes", str(themes))
            report = checked.stdout
            if checked.returncode != 0 or "error" in report:
                failures.append(f"check {theme_id}: exit {checked.returncode}\n{report}{checked.stderr}")
            for angle in ("0°", "90°", "180°", "270°"):
                line = next((l for l in report.splitlines() if l.strip().startswith(angle + ":")), "")
                if ("stretched" in line) != (angle in stretched):
                    failures.append(f"{theme_id} at {angle}: {line!r}")
            if f'"{name}"' not in report:
                failures.append(f"{theme_id}: the name {name!r} did not survive: {report}")
        if not (themes / "_theme_kit.py").is_file():
            failures.append("the kit was not copied beside the starter")

        before = (themes / "plain.py").read_text(encoding="utf-8")
        again = run(tool, "new", "Plain", "--themes", str(themes))
        if again.returncode != 1 or (themes / "plain.py").read_text(encoding="utf-8") != before:
            failures.append(f"a second 'Plain' overwrote or passed: {again.returncode} {again.stderr}")
        for bad in (["new", "★★", "--themes", str(themes)],
                    ["new", "x", "--portrait", "--landscape", "--themes", str(themes)]):
            refused = run(tool, *bad)
            if refused.returncode != 2:
                failures.append(f"{bad}: exit {refused.returncode}, expected 2")
    if failures:
        print("\n".join(failures))
        return 1
    print("starters pass check")
    return 0


if __name__ == "__main__":
    sys.exit(main())
