"""Cleaning up after a session: finding what its prefix still runs, the one
teardown that both Session.close and the reaper use, the failure
artifacts, and the reaper, a separate process that tears down in place of
a test process that was killed (SIGKILL on a CTest timeout)."""

from __future__ import annotations

import contextlib
import json
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

from harness.common import HERE, REPO, keep, log

REAPER_ARG = "--reaper"


def _pids() -> list[int]:
    return [int(n) for n in os.listdir("/proc") if n.isdigit()]


def _environ_of(pid: int) -> list[bytes]:
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def processes_of(prefix: str, tmpdir: str) -> list[int]:
    """Linux processes that belong to a Wine prefix: its Windows processes
    (WINEPREFIX in their environment) and its wineserver (working directory
    inside the session's TMPDIR)."""
    want = ("WINEPREFIX=" + prefix).encode()
    found = []
    for pid in _pids():
        if pid == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                if f.read().rsplit(b")", 1)[-1].split()[0] == b"Z":
                    continue  # a zombie has nothing left to stop
        except OSError:
            continue
        try:
            cwd = os.readlink(f"/proc/{pid}/cwd")
        except OSError:
            cwd = ""
        if want in _environ_of(pid) or (tmpdir and cwd.startswith(tmpdir + "/")):
            found.append(pid)
    return found


def cmdline_of(pid: int) -> bytes:
    """/proc/PID/cmdline (arguments separated by NUL), b"" once it is gone."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read()
    except OSError:
        return b""


def alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return f.read().rsplit(b")", 1)[-1].split()[0] != b"Z"
    except OSError:
        return False


def stop_xvfb(pid: int) -> None:
    """SIGTERM, then SIGKILL after 10 s; only while the PID is still an Xvfb."""
    if not pid or b"Xvfb" not in cmdline_of(pid):
        return
    with contextlib.suppress(OSError):
        os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + 10
    while alive(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    if alive(pid) and b"Xvfb" in cmdline_of(pid):
        with contextlib.suppress(OSError):
            os.kill(pid, signal.SIGKILL)


def teardown(name: str, env: dict | None, prefix: str | None, tmpdir: str | None,
             xvfb_pid: int | None, remove=()) -> None:
    """Stops everything a session left running and removes its directories:
    the prefix's wineserver (-k, then -w), what is left of the prefix's
    processes, Xvfb by PID, then the directories (QM_KEEP=1 keeps them)."""
    if env:
        for step in ("-k", "-w"):
            with contextlib.suppress(Exception):
                subprocess.run(["wineserver", step], env=env, timeout=30,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    if prefix:
        left = processes_of(prefix, tmpdir or "")
        if left:
            log(f"{name}: killing leftover processes {left}")
        for pid in left:
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGKILL)
    stop_xvfb(xvfb_pid)
    if not remove:
        return
    if keep():
        log(f"{name}: kept {' and '.join(str(p) for p in remove)} (QM_KEEP=1)")
        return
    for path in remove:
        shutil.rmtree(path, ignore_errors=True)


def save_artifacts(session) -> None:
    """On failure: a screenshot, the window list, the driver transcript and
    the logs, kept in build/e2e-artifacts (QM_E2E_ARTIFACTS overrides it)."""
    root = Path(os.environ.get("QM_E2E_ARTIFACTS") or REPO / "build" / "e2e-artifacts")
    target = root / session.dir.name
    driver = session._driver
    try:
        target.mkdir(parents=True, exist_ok=True)
        if session.xvfb and session.xvfb.poll() is None:
            with contextlib.suppress(Exception):
                session.screenshot(target / "screen.png")
        if driver and not driver.broken:
            with contextlib.suppress(Exception):
                (target / "windows.json").write_text(
                    json.dumps(driver.windows(all=True), indent=1, ensure_ascii=False))
        if driver:
            (target / "driver-transcript.txt").write_text(
                "\n".join(f"> {c}\n< {a}" for c, a in driver.transcript), encoding="utf-8")
        for f in session.dir.glob("*.log"):
            shutil.copyfile(f, target / f.name)
        log(f"{session.name}: failure artifacts in {target}")
    except OSError as e:
        log(f"{session.name}: could not save artifacts: {e}")


class Reaper:
    """The session's side of the reaper: started with the session, told
    what to stop as the session makes it, told "done" after the cleanup."""

    def __init__(self, remove):
        read_fd, write_fd = os.pipe()
        try:
            child = subprocess.Popen([sys.executable or "/usr/bin/python3",
                                      str(HERE / "qmharness.py"), REAPER_ARG],
                                     stdin=read_fd, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, close_fds=True)
        finally:
            os.close(read_fd)
        self._pipe = write_fd
        child.wait(30)  # it forks away at once
        self.send({"remove": [str(p) for p in remove]})

    def send(self, message: dict) -> None:
        if self._pipe is None:
            return
        with contextlib.suppress(OSError):
            os.write(self._pipe, (json.dumps(message) + "\n").encode())

    def finish(self) -> None:
        self.send({"done": True})
        if self._pipe is not None:
            with contextlib.suppress(OSError):
                os.close(self._pipe)
            self._pipe = None


def reaper_main() -> None:
    """Waits for the test process to go; if it went without saying "done",
    tears down what the session left behind."""
    if os.fork():
        os._exit(0)
    os.setsid()  # out of the test's process group and tree
    state = {"remove": [], "xvfb": None, "env": None, "prefix": None, "tmpdir": None}
    for line in sys.stdin:
        try:
            message = json.loads(line)
        except ValueError:
            continue
        if message.get("done"):
            return
        state.update(message)
    teardown("reaper", state["env"], state["prefix"], state["tmpdir"], state["xvfb"],
             state["remove"])
