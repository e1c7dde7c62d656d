#!/usr/bin/python3
"""An X desktop of our own for running the program where no one looks.

The one place that starts Xvfb: the end-to-end tests, the stream benchmark,
the window screenshots and `scripts/run` on a machine without a display
server all come here. A Desktop is an Xvfb server on a display number that
the server picks itself (so runs side by side never meet), optionally with
trayer as the system tray host (the program refuses to start without a
tray), plus helpers to find windows by title or class, wait for them and
take screenshots of a window or of the whole screen.

Whatever ends the run, the servers go with it: `close()` (or leaving the
`with` block) stops the programs started through `Desktop.start`, then
trayer, then Xvfb; SIGTERM and SIGHUP become a normal exit so that those
cleanups run; and each child is told by the kernel to end when this
process dies, should it be killed outright.

As a module: `sys.path.insert(0, ROOT / "scripts"); import xharness`.
As a command (what `scripts/run` uses):

    xharness.py [--seconds S] [--screenshot PNG] [--name NAME] -- COMMAND...

runs COMMAND on a fresh desktop with a tray for S seconds (or until it ends),
then takes a screenshot of the whole screen and stops COMMAND with SIGTERM.
"""

import argparse
import ctypes
import os
import select
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


class HarnessError(Exception):
    """The desktop could not be set up, or what was waited for never came."""


def _end_with_parent():
    # Runs in the child between fork and exec: a harness killed outright
    # (a test runner's time-out, kill -9) still takes its servers along.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def _signal_exit(signum, _frame):
    raise SystemExit(128 + signum)


def exit_cleanly_on_signals():
    """SIGTERM and SIGHUP end the process through SystemExit, so that
    `finally` blocks and `with` exits tear the desktop down. Handlers that
    the caller installed are left alone; only the main thread can do this."""
    if threading.current_thread() is not threading.main_thread():
        return
    for sig in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(sig) is signal.SIG_DFL:
            signal.signal(sig, _signal_exit)


def wait_until(predicate, timeout_s, what):
    """The first true value of predicate(), polled every 0.1 s; HarnessError
    after timeout_s."""
    deadline = time.monotonic() + timeout_s
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise HarnessError(f"timed out after {timeout_s:g} s waiting for {what}")
        time.sleep(0.1)


def stop_process(proc, timeout_s=10):
    """SIGTERM, then SIGKILL after timeout_s; the exit code."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout_s)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return proc.returncode


class Desktop:
    """An Xvfb server of its own, optionally with trayer as the tray host.

    `env` is this process's environment pointed at the server (Qt on xcb,
    no Wayland); pass it, or use `start`, for programs that should show on
    it."""

    def __init__(self, size=(1280, 900), tray=True, tray_size=(200, 32), start_timeout_s=20):
        exit_cleanly_on_signals()
        self.size = tuple(size)
        self.tray_width, self.tray_height = tray_size if tray else (0, 0)
        self._servers = []
        self._programs = []
        try:
            self.display = self._start_xvfb(start_timeout_s)
            self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
            self.env.pop("WAYLAND_DISPLAY", None)
            if tray:
                self._servers.append(self._spawn(
                    ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                     "--width", str(self.tray_width), "--heighttype", "pixel", "--height",
                     str(self.tray_height), "--SetDockType", "true", "--transparent", "false",
                     "--tint", "0x303030"],
                    env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
                wait_until(lambda: self.windows(title="^panel$", visible=False),
                           start_timeout_s, "trayer")
        except BaseException:
            self.close()
            raise

    @staticmethod
    def _spawn(cmd, **kwargs):
        return subprocess.Popen(cmd, preexec_fn=_end_with_parent, **kwargs)

    def _start_xvfb(self, timeout_s):
        read_fd, write_fd = os.pipe()
        try:
            self._servers.append(self._spawn(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                 f"{self.size[0]}x{self.size[1]}x24", "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        finally:
            os.close(write_fd)
        # Xvfb writes the display number it took once it listens; an Xvfb
        # that fails closes the pipe instead.
        with os.fdopen(read_fd) as pipe:
            ready, _, _ = select.select([pipe], [], [], timeout_s)
            number = pipe.readline().strip() if ready else ""
        if not number.isdigit():
            raise HarnessError("Xvfb did not start")
        return f":{number}"

    def start(self, cmd, env=None, **kwargs):
        """Starts cmd on this desktop (env: extra variables over `self.env`);
        close() stops it if it still runs."""
        proc = self._spawn(cmd, env=dict(self.env, **(env or {})), **kwargs)
        self._programs.append(proc)
        return proc

    def xdotool(self, *args, check=False):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True)
        if check and r.returncode != 0:
            raise HarnessError(f"xdotool {' '.join(args)}: {r.stderr.strip()}")
        return r.stdout.strip()

    def windows(self, title=None, cls=None, pid=None, visible=True):
        """Ids of the windows whose title (or class) matches the regular
        expression, or that belong to pid; only mapped ones unless
        visible=False."""
        args = ["search"] + (["--onlyvisible"] if visible else [])
        if title is not None:
            args += ["--name", title]
        elif cls is not None:
            args += ["--class", cls]
        elif pid is not None:
            args += ["--pid", str(pid)]
        else:
            raise ValueError("windows() needs a title, a class or a pid")
        return self.xdotool(*args).split()

    def wait_window(self, title=None, cls=None, timeout_s=60, visible=True):
        """The first window that matches, once there is one."""
        what = f"the window titled {title}" if title is not None else f"a window of class {cls}"
        return wait_until(lambda: self.windows(title=title, cls=cls, visible=visible),
                          timeout_s, what)[0]

    def screenshot(self, path, window="root"):
        """A PNG of one window (its id) or of the whole screen."""
        r = subprocess.run(["import", "-window", str(window), str(path)], env=self.env,
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise HarnessError(f"screenshot of {window}: {r.stderr.strip()}")
        return Path(path)

    def close(self):
        """Stops what runs on the desktop, then the desktop. Safe to call twice."""
        for proc in reversed(self._programs):
            stop_process(proc, 15)
        for proc in reversed(self._servers):
            stop_process(proc, 5)
        self._programs.clear()
        self._servers.clear()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def main(argv=None):
    parser = argparse.ArgumentParser(description="Runs a command on an Xvfb desktop with a tray.")
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--screenshot", type=Path, help="a PNG of the screen before the end")
    parser.add_argument("--size", default="1280x900")
    parser.add_argument("--name", default="xharness", help="prefix of the lines printed")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args(argv)
    width, height = (int(v) for v in args.size.split("x"))
    with Desktop(size=(width, height)) as desktop:
        print(f"{args.name}: running under Xvfb ({desktop.display}) with trayer for "
              f"{args.seconds:g} s", flush=True)
        proc = desktop.start(args.command)
        try:
            proc.wait(args.seconds)
            ended = True
        except subprocess.TimeoutExpired:
            ended = False
        if args.screenshot:
            try:
                desktop.screenshot(args.screenshot)
            except HarnessError as e:
                print(f"{args.name}: {e}", file=sys.stderr)
        code = stop_process(proc, 15)
    return code if ended else 0


if __name__ == "__main__":
    sys.exit(main())
