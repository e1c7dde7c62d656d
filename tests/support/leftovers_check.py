#!/usr/bin/python3
"""Runs a test binary with a temporary folder and a home of its own, both
empty, and fails when the binary fails or leaves anything in either: every
test removes what it makes, also when it fails, and writes nowhere else.

usage: leftovers_check.py BINARY [ARGS...]
"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SHOWN = 40


def tree(folder):
    found = []
    for base, dirs, files in os.walk(folder):
        for name in sorted(dirs + files):
            found.append(os.path.relpath(os.path.join(base, name), folder))
    return found


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    work = Path(tempfile.mkdtemp(prefix="lumetra-leftovers-"))
    try:
        tmp, home = work / "tmp", work / "home"
        tmp.mkdir()
        home.mkdir()
        env = dict(os.environ, TMPDIR=str(tmp), HOME=str(home))
        # Folders that would lead writes elsewhere than the home.
        for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                     "XDG_RUNTIME_DIR", "PYTHONUSERBASE"):
            env.pop(name, None)
        code = subprocess.run(sys.argv[1:], env=env).returncode
        failed = code != 0
        if failed:
            print(f"leftovers_check: {sys.argv[1]} exited with {code}")
        for label, folder in (("TMPDIR", tmp), ("HOME", home)):
            left = tree(folder)
            if left:
                failed = True
                print(f"leftovers_check: {len(left)} entries left in {label}:")
                for name in left[:SHOWN]:
                    print(f"  {name!r}")
                if len(left) > SHOWN:
                    print("  ...")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
