"""End-to-end test harness: runs the real Windows programs under Wine in Xvfb.

A Session owns everything one scenario needs and removes it again:

    with Session(files={"Game.bin": b"...", "Fix.ppf": b"..."}) as s:
        app = s.start(s.exe("Quillmend.exe"))
        d = s.driver
        form = d.wait_window("QuillmendForm1", "Quillmend")
        ...
        d.post_close(form)
        assert app.wait() == 0

It clones the template prefix (prefix.sh), applies the registry settings it
was asked for (DPI, URL recorder), starts its own Xvfb and a wineserver,
fills a working directory with fixture files, starts Windows programs with
that directory as their current directory, and talks to qmdriver.exe over
pipes. Cleanup stops the driver, the prefix's wineserver (-k, then -w), Xvfb
by PID, and removes the temporary directories (QM_KEEP=1 keeps them). A
separate reaper process does the same if the test process dies without
cleaning up (a CTest timeout kills with SIGKILL).

Everything here uses the Python standard library only; run it with
/usr/bin/python3.
"""

from __future__ import annotations

import contextlib
import errno
import fcntl
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from collections import namedtuple
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
PREFIX_SH = HERE / "prefix.sh"

WINE_DLLOVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"
SCREEN = "1280x1024x24"

# Generous limits: CI may have two cores and several scenarios at once.
WINDOW_TIMEOUT_MS = 30000
CALL_TIMEOUT_S = 60.0


def win32_dir() -> Path:
    """The win32 preset's binary directory (QM_WIN32_DIR overrides it)."""
    return Path(os.environ.get("QM_WIN32_DIR") or REPO / "build" / "win32").resolve()


def tools_dir() -> Path:
    """Where the harness's Windows helper programs are built."""
    return win32_dir() / "tests"


def wine_dir() -> Path:
    """build/wine: the template prefix, the locales, the sessions."""
    template = os.environ.get("QM_WINE_TEMPLATE")
    if template:
        return Path(template).resolve().parent
    return REPO / "build" / "wine"


def keep() -> bool:
    return os.environ.get("QM_KEEP", "") not in ("", "0")


def log(message: str) -> None:
    print(f"[qmharness] {message}", file=sys.stderr, flush=True)


# ---------------------------------------------------------------- helpers


def twips_to_pixels(twips: int, dpi: int = 96) -> int:
    """Twips to pixels as MulDiv(twips, dpi, 1440) rounds (half away from 0)."""
    if twips < 0:
        return -((-twips * dpi + 720) // 1440)
    return (twips * dpi + 720) // 1440


def wait_until(predicate, timeout: float = 30.0, interval: float = 0.05, message: str = ""):
    """Polls predicate() until it returns something true; returns that value."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except DriverError as e:  # e.g. a window that is not there yet
            last_error = e
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise TimeoutError(f"{message or 'condition'} not met within {timeout} s{detail}")
        time.sleep(interval)


def wait_for_file(path, timeout: float = 30.0, nonempty: bool = True) -> Path:
    """Waits until the file exists (and has content unless nonempty=False)."""
    p = Path(path)

    def ready():
        try:
            return p.is_file() and (not nonempty or p.stat().st_size > 0)
        except OSError:
            return False

    wait_until(ready, timeout, message=f"file {p}")
    return p


def pixel_difference(shown, expected):
    """None when two pictures hold the same pixels, else a short description
    (the sizes, or how many pixels differ and the first of them). Quicker
    than comparing pixel lists, whose failure message takes minutes."""
    shown, expected = shown.convert("RGB"), expected.convert("RGB")
    if shown.size != expected.size:
        return f"size {shown.size} instead of {expected.size}"
    if shown.tobytes() == expected.tobytes():
        return None
    width = shown.size[0]
    pairs = zip(shown.getdata(), expected.getdata())
    wrong = [(i, a, b) for i, (a, b) in enumerate(pairs) if a != b]
    i, a, b = wrong[0]
    return f"{len(wrong)} pixels differ, the first at {(i % width, i // width)}: {a} instead of {b}"


def read_bytes(path) -> bytes:
    return Path(path).read_bytes()


def read_json_lines(path) -> list:
    """The JSON objects of a file with one per line (recorder.log)."""
    text = Path(path).read_text(encoding="utf-8")
    return [json.loads(line) for line in text.splitlines() if line.strip()]


def png_size(path) -> tuple[int, int]:
    """Width and height from a PNG file's header."""
    data = Path(path).read_bytes()[:24]
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG file")
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def _decode_wine_debugstr(s: str) -> str:
    """Undoes the escaping of Wine's debugstr_w (\\\\, \\", \\n, \\t, \\r, \\XXXX)."""
    out, i = [], 0
    while i < len(s):
        c = s[i]
        if c != "\\" or i + 1 >= len(s):
            out.append(c)
            i += 1
            continue
        e = s[i + 1]
        simple = {"\\": "\\", '"': '"', "n": "\n", "t": "\t", "r": "\r"}
        if e in simple:
            out.append(simple[e])
            i += 2
        elif re.fullmatch(r"[0-9a-fA-F]{4}", s[i + 1:i + 5] or ""):
            out.append(chr(int(s[i + 1:i + 5], 16)))
            i += 5
        else:
            out.append(c)
            i += 1
    return "".join(out)


def _reg_quote(s: str) -> str:
    """A string as a .reg file writes it."""
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _pids() -> list[int]:
    return [int(n) for n in os.listdir("/proc") if n.isdigit()]


def _environ_of(pid: int) -> list[bytes]:
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def _processes_of(prefix: str, tmpdir: str) -> list[int]:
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
    return _cmdline(pid)


def _cmdline(pid: int) -> bytes:
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read()
    except OSError:
        return b""


def _alive(pid: int) -> bool:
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


def ensure_template() -> None:
    subprocess.run(["bash", str(PREFIX_SH), "template"], check=True, stdin=subprocess.DEVNULL)


def ensure_locale(name: str) -> Path:
    """Builds the locale NAME.UTF-8 (e.g. de_DE) once into build/wine/locale and
    returns the directory for LOCPATH. Parallel callers wait for one build."""
    root = wine_dir() / "locale"
    target = root / f"{name}.UTF-8"
    marker = root / f"{name}.UTF-8.done"
    if marker.is_file():
        return root
    root.mkdir(parents=True, exist_ok=True)
    with open(root / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not marker.is_file():
            shutil.rmtree(target, ignore_errors=True)
            r = subprocess.run(["localedef", "-i", name, "-f", "UTF-8", str(target)],
                               capture_output=True, text=True, stdin=subprocess.DEVNULL)
            # localedef exits 1 for mere warnings; the files tell.
            if not (target / "LC_CTYPE").is_file():
                raise RuntimeError(f"localedef {name} failed: {r.stderr.strip()}")
            marker.write_text("ok\n")
    return root


# ---------------------------------------------------------------- driver


class DriverError(Exception):
    """The driver answered ERR."""


class Hwnd(int):
    """A window handle: an int that the driver gets as hex."""

    def __str__(self) -> str:
        return hex(self)

    __repr__ = __str__


Rect = namedtuple("Rect", "x y w h")


def _arg(value) -> str:
    if isinstance(value, Hwnd):
        return hex(value)
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, int):
        return str(value)
    return json.dumps(str(value), ensure_ascii=False)


class Driver:
    """qmdriver.exe under Wine: one command per line, one answer per line."""

    def __init__(self, session: "Session"):
        self.session = session
        self.log_path = session.dir / "driver.log"
        exe = tools_dir() / "qmdriver.exe"
        if not exe.is_file():
            raise FileNotFoundError(f"{exe} is missing: build the win32 preset first")
        self._err = open(self.log_path, "ab")
        self.proc = session._popen(["wine", str(exe)], cwd=session.workdir, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=self._err)
        self._buf = b""
        self._lock = threading.Lock()
        self.broken = None
        self.transcript = []  # (command, answer) for failure reports

    def _readline(self, timeout: float) -> str:
        fd = self.proc.stdout.fileno()
        deadline = time.monotonic() + timeout
        while b"\n" not in self._buf:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"driver gave no answer within {timeout} s")
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                raise DriverError(f"driver exited (code {self.proc.poll()}); see {self.log_path}")
            self._buf += chunk
        line, self._buf = self._buf.split(b"\n", 1)
        return line.decode("utf-8").rstrip("\r")

    def call(self, cmd: str, *args, timeout: float | None = None) -> str:
        """Sends one command; returns the text after "OK ", raises DriverError on ERR."""
        with self._lock:
            if self.broken:
                raise DriverError(f"driver unusable: {self.broken}")
            line = " ".join([cmd] + [_arg(a) for a in args])
            try:
                self.proc.stdin.write(line.encode("utf-8") + b"\n")
                self.proc.stdin.flush()
                deadline = time.monotonic() + (timeout or CALL_TIMEOUT_S)
                while True:
                    answer = self._readline(max(0.0, deadline - time.monotonic()))
                    if answer.startswith(("OK", "ERR")):
                        break
                    # Not the driver's: something Wine itself printed.
                    self.transcript.append(("(noise)", answer))
            except (OSError, TimeoutError, DriverError) as e:
                self.broken = str(e)
                raise DriverError(f"{line}: {e}") from e
            self.transcript.append((line, answer))
            del self.transcript[:-200]
            if answer.startswith("OK"):
                return answer[3:]
            if answer.startswith("ERR"):
                raise DriverError(f"{line}: {answer[4:]}")
            self.broken = f"bad answer {answer!r}"
            raise DriverError(f"{line}: bad answer {answer!r}")

    def close(self) -> None:
        if self.proc.poll() is None and not self.broken:
            try:
                self.call("quit", timeout=5)
            except DriverError:
                pass
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(5)
        with contextlib.suppress(OSError):
            self.proc.stdout.close()
        self._err.close()

    # Typed commands. Times are in milliseconds where the driver waits.

    def _wait_timeout(self, timeout_ms: int) -> float:
        return timeout_ms / 1000.0 + CALL_TIMEOUT_S

    def wait_window(self, cls: str = "-", title: str = "-", timeout_ms: int = WINDOW_TIMEOUT_MS) -> Hwnd:
        return Hwnd(int(self.call("wait_window", cls, title, timeout_ms,
                                  timeout=self._wait_timeout(timeout_ms)), 16))

    def find_window(self, cls: str = "-", title: str = "-") -> Hwnd:
        """A visible top-level window now, or 0."""
        return Hwnd(int(self.call("find_window", cls, title), 16))

    def wait_gone(self, hwnd, timeout_ms: int = WINDOW_TIMEOUT_MS) -> None:
        self.call("wait_gone", Hwnd(hwnd), timeout_ms, timeout=self._wait_timeout(timeout_ms))

    def wait_hidden(self, hwnd, timeout_ms: int = WINDOW_TIMEOUT_MS) -> None:
        self.call("wait_hidden", Hwnd(hwnd), timeout_ms, timeout=self._wait_timeout(timeout_ms))

    def is_window(self, hwnd) -> bool:
        return self.call("is_window", Hwnd(hwnd)) == "1"

    def windows(self, all: bool = False) -> list:
        return json.loads(self.call("windows", *(["all"] if all else [])))

    def children(self, hwnd) -> list:
        return json.loads(self.call("children", Hwnd(hwnd)))

    def child(self, hwnd, ctrl_id: int) -> Hwnd:
        return Hwnd(int(self.call("child", Hwnd(hwnd), ctrl_id), 16))

    def _rect(self, cmd, hwnd) -> Rect:
        return Rect(*map(int, self.call(cmd, Hwnd(hwnd)).split()))

    def client(self, hwnd) -> Rect:
        """Screen position and size of the client area."""
        return self._rect("client", hwnd)

    def rect(self, hwnd) -> Rect:
        """Window rectangle within the parent's client area."""
        return self._rect("rect", hwnd)

    def rect_top(self, hwnd) -> Rect:
        """Window rectangle within the top-level window's client area."""
        return self._rect("rect_top", hwnd)

    def text(self, hwnd) -> str:
        return json.loads(self.call("text", Hwnd(hwnd)))

    def title(self, hwnd) -> str:
        return json.loads(self.call("title", Hwnd(hwnd)))

    def set_text(self, hwnd, text: str) -> None:
        self.call("set_text", Hwnd(hwnd), text)

    def class_name(self, hwnd) -> str:
        return json.loads(self.call("class", Hwnd(hwnd)))

    def style(self, hwnd) -> tuple[int, int]:
        style, exstyle = self.call("style", Hwnd(hwnd)).split()
        return int(style, 16), int(exstyle, 16)

    def ctrl_id(self, hwnd) -> int:
        return int(self.call("id", Hwnd(hwnd)))

    def enabled(self, hwnd) -> bool:
        return self.call("enabled", Hwnd(hwnd)) == "1"

    def visible(self, hwnd) -> bool:
        return self.call("visible", Hwnd(hwnd)) == "1"

    def parent(self, hwnd) -> Hwnd:
        return Hwnd(int(self.call("parent", Hwnd(hwnd)), 16))

    def owner(self, hwnd) -> Hwnd:
        return Hwnd(int(self.call("owner", Hwnd(hwnd)), 16))

    def focus(self, hwnd) -> Hwnd:
        """The focused window of hwnd's thread (0 if none)."""
        return Hwnd(int(self.call("focus", Hwnd(hwnd)), 16))

    def active(self, hwnd) -> Hwnd:
        return Hwnd(int(self.call("active", Hwnd(hwnd)), 16))

    def foreground(self) -> Hwnd:
        return Hwnd(int(self.call("foreground"), 16))

    def pid(self, hwnd) -> int:
        """The Windows process id of the window's owner."""
        return int(self.call("pid", Hwnd(hwnd)))

    def lb_items(self, hwnd) -> list:
        return json.loads(self.call("lb_items", Hwnd(hwnd)))

    def lb_count(self, hwnd) -> int:
        return int(self.call("lb_count", Hwnd(hwnd)))

    def lb_sel(self, hwnd) -> int:
        return int(self.call("lb_sel", Hwnd(hwnd)))

    def lb_select(self, hwnd, index: int) -> int:
        """LB_SETCURSEL plus LBN_SELCHANGE to the parent; returns the new selection."""
        return int(self.call("lb_select", Hwnd(hwnd), index))

    def lb_item_rect(self, hwnd, index: int) -> Rect:
        return Rect(*map(int, self.call("lb_item_rect", Hwnd(hwnd), index).split()))

    def click(self, hwnd) -> None:
        """Posts BM_CLICK (returns before the click's effects)."""
        self.call("click", Hwnd(hwnd))

    def post_close(self, hwnd) -> None:
        self.call("post_close", Hwnd(hwnd))

    def syscommand_close(self, hwnd) -> None:
        self.call("syscommand_close", Hwnd(hwnd))

    def post_message(self, hwnd, msg: int, wparam: int = 0, lparam: int = 0) -> None:
        self.call("post_message", Hwnd(hwnd), msg, wparam, lparam)

    def activate(self, hwnd) -> None:
        self.call("activate", Hwnd(hwnd))

    def mouse_move(self, x: int, y: int) -> None:
        self.call("mouse_move", x, y)

    def mouse_click(self, x: int, y: int, right: bool = False) -> None:
        self.call("mouse_click", x, y, *(["right"] if right else []))

    def mouse_double(self, x: int, y: int) -> None:
        self.call("mouse_double", x, y)

    def click_at_center(self, hwnd) -> None:
        """A real left click in the middle of the window's client area."""
        r = self.client(hwnd)
        self.mouse_click(r.x + r.w // 2, r.y + r.h // 2)

    def key(self, name: str, *modifiers: str) -> None:
        """A key press (TAB, RETURN, ESCAPE, DOWN, ..., a letter) with shift/ctrl/alt."""
        self.call("key", name, *modifiers)

    def type(self, text: str) -> None:
        self.call("type", text)

    def cursor_at(self, x: int, y: int) -> str:
        """Moves the pointer there; "arrow", "cross", "ibeam", "hand", ... or "other:<hex>"."""
        return self.call("cursor_at", x, y)

    def class_icon(self, hwnd) -> tuple[int, int, int]:
        """Width, height and an FNV-1a hash of the B, G, R bytes (top row
        first) of the window class's icon, read inside the window's process."""
        w, h, digest = self.call("class_icon", Hwnd(hwnd)).split()
        return int(w), int(h), int(digest, 16)

    def cursor(self) -> str:
        return self.call("cursor")

    def cursor_pos(self) -> tuple[int, int]:
        x, y = self.call("cursor_pos").split()
        return int(x), int(y)

    def pixel(self, x: int, y: int) -> str:
        """The screen pixel as "RRGGBB"."""
        return self.call("pixel", x, y)

    def metrics(self) -> tuple[int, int, int, int]:
        """Screen width, height, and the DPI (x, y) that Windows programs see."""
        return tuple(map(int, self.call("metrics").split()))

    def locale(self) -> tuple[int, int, int, int]:
        """User language id, UI language id, ANSI code page, OEM code page."""
        lang, ui, acp, oem = self.call("locale").split()
        return int(lang, 16), int(ui, 16), int(acp), int(oem)

    def screen_to_client(self, hwnd, x: int, y: int) -> tuple[int, int]:
        cx, cy = self.call("screen_to_client", Hwnd(hwnd), x, y).split()
        return int(cx), int(cy)

    def sleep(self, ms: int) -> None:
        self.call("sleep", ms, timeout=ms / 1000.0 + CALL_TIMEOUT_S)

    def wait_text(self, hwnd, expected: str, timeout: float = 30.0) -> str:
        """Waits until the window's text equals expected."""
        last = []

        def check():
            last[:] = [self.text(hwnd)]
            return last[0] == expected

        try:
            wait_until(check, timeout, message=f"text of {Hwnd(hwnd)} == {expected!r}")
        except TimeoutError as e:
            raise AssertionError(f"{e}; it is {last[0] if last else None!r}") from None
        return expected


# ---------------------------------------------------------------- processes


class WineProcess:
    """A Windows program started with `wine`; the Linux PID is the Windows process."""

    def __init__(self, popen: subprocess.Popen, log_path: Path, name: str):
        self.popen = popen
        self.log_path = log_path
        self.name = name

    @property
    def pid(self) -> int:
        return self.popen.pid

    def is_running(self) -> bool:
        return self.popen.poll() is None

    def wait(self, timeout: float = 60.0) -> int:
        """The exit code (Linux truncates it to 0..255)."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"{self.name} still running after {timeout} s") from None

    def kill(self) -> None:
        if self.is_running():
            self.popen.kill()
            self.popen.wait(10)

    def output(self) -> str:
        """What the program wrote to stdout and stderr."""
        try:
            return self.log_path.read_text(encoding="utf-8", errors="replace")
        except OSError:
            return ""

    def created_processes(self) -> list:
        """With start(..., trace_processes=True): the command lines of the
        processes that this program (and its children) created, in order."""
        lines = []
        for m in re.finditer(r'CreateProcessInternalW app (?:L"(?:[^"\\]|\\.)*"|\(null\)) '
                             r'cmdline L"((?:[^"\\]|\\.)*)"', self.output()):
            lines.append(_decode_wine_debugstr(m.group(1)))
        return lines


# ---------------------------------------------------------------- session

_REAPER_ARG = "--reaper"


class Session:
    """One scenario's Wine prefix, display, working directory and programs.

    Options:
      files       {name: bytes | str | Path | None}: the working directory's
                  contents (str is written as UTF-8, Path is copied, None makes
                  a directory; names may contain "/").
      hidden      names (of `files`) to mark hidden for Windows programs
                  (the DOS attribute Wine keeps in the user.DOSATTRIB xattr;
                  names starting with "." are hidden anyway).
      workdir     the working directory's name under C:\\ (default "work").
      dpi         LogPixels for the user (96 when not given).
      locale      e.g. "de_DE": the Unix locale Wine takes its language and
                  code pages from (default C.UTF-8, English).
      url_log     register a URL recorder: winebrowser hands every URL (web
                  and mailto:) to a script that appends its arguments to
                  url.log (see urls()).
      no_network  run every Wine process under `unshare -n` (needs root).
      registry    extra [(key, name, type, data)] values, as for `reg add`.
      env         extra environment for all Windows programs of the session.
    """

    def __init__(self, files=None, hidden=(), workdir="work", dpi=None, locale=None,
                 url_log=False, no_network=False, registry=(), env=None, name=None):
        self.files = dict(files or {})
        self.hidden = set(hidden)
        self.workdir_name = workdir
        self.dpi = dpi
        self.locale = locale
        self.url_log = url_log
        self.no_network = no_network
        self.registry = list(registry)
        self.extra_env = dict(env or {})
        self.name = name or "session"
        self.timings = {}
        self.processes = []
        self._driver = None
        self.xvfb = None
        self.display = None
        self._reaper_pipe = None
        self._old_handlers = {}
        self._closed = False

    # -- setup

    def __enter__(self) -> "Session":
        self._install_signal_handlers()
        try:
            self._start()
        except BaseException:
            self.close(failed=True)
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        self.close(failed=exc_type is not None)
        return False

    def _install_signal_handlers(self):
        if threading.current_thread() is not threading.main_thread():
            return

        def stop(signum, frame):
            raise SystemExit(128 + signum)

        for sig in (signal.SIGTERM, signal.SIGHUP):
            if signal.getsignal(sig) in (signal.SIG_DFL, None):
                self._old_handlers[sig] = signal.signal(sig, stop)

    def _restore_signal_handlers(self):
        for sig, handler in self._old_handlers.items():
            signal.signal(sig, handler)
        self._old_handlers.clear()

    def _start(self):
        t0 = time.monotonic()
        ensure_template()
        self.timings["template"] = time.monotonic() - t0

        # The clone must be on the template's file system (hard links); the
        # wineserver socket lives under a short TMPDIR (socket paths are short).
        sessions = wine_dir() / "sessions"
        sessions.mkdir(parents=True, exist_ok=True)
        self.dir = Path(tempfile.mkdtemp(prefix=f"{self.name}-", dir=sessions))
        self.tmpdir = Path(tempfile.mkdtemp(prefix="qm-"))
        self._start_reaper()
        self.prefix = self.dir / "prefix"

        t = time.monotonic()
        subprocess.run(["bash", str(PREFIX_SH), "clone", str(self.prefix)], check=True,
                       stdin=subprocess.DEVNULL)
        self.timings["clone"] = time.monotonic() - t

        self.env = self._make_env()
        self._reaper_send({"env": self.env, "prefix": str(self.prefix), "tmpdir": str(self.tmpdir)})

        t = time.monotonic()
        self._start_xvfb()
        self.env["DISPLAY"] = self.display
        self.timings["xvfb"] = time.monotonic() - t

        t = time.monotonic()
        # One persistent server for the whole session (it lingers 10 s at most
        # after its last client, should everything else fail).
        self._run(["wineserver", "-p10"], check=True, timeout=60)
        wait_until(lambda: any(b"wineserver" in _cmdline(p) for p in self.prefix_processes()),
                   30, 0.05, "the session's wineserver")
        self._apply_registry()
        self.timings["registry"] = time.monotonic() - t

        self.workdir = self.prefix / "drive_c" / self.workdir_name
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.add_files(self.files, self.hidden)
        self.timings["setup"] = time.monotonic() - t0
        log(f"{self.name}: ready in {self.timings['setup']:.2f} s on {self.display} "
            f"(clone {self.timings['clone']:.2f} s, Xvfb {self.timings['xvfb']:.2f} s, "
            f"wineserver+registry {self.timings['registry']:.2f} s) in {self.dir}")

    def _make_env(self) -> dict:
        env = {k: v for k, v in os.environ.items()
               if not (k.startswith("WINE") or k.startswith("LC_")
                       or k in ("DISPLAY", "LANG", "LANGUAGE", "LOCPATH", "TMPDIR"))}
        env.update({
            "WINEPREFIX": str(self.prefix),
            "WINEARCH": "win32",
            # QM_WINEDEBUG=+relay,... for looking into a failure by hand.
            "WINEDEBUG": os.environ.get("QM_WINEDEBUG") or "-all",
            "WINEDLLOVERRIDES": WINE_DLLOVERRIDES,
            "TMPDIR": str(self.tmpdir),
            "LANG": "C.UTF-8",
        })
        if self.locale:
            env["LOCPATH"] = str(ensure_locale(self.locale))
            env["LANG"] = f"{self.locale}.UTF-8"
        env.update(self.extra_env)
        return env

    def _start_xvfb(self):
        read_fd, write_fd = os.pipe()
        log_file = open(self.dir / "xvfb.log", "wb")
        try:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", SCREEN, "-nolisten", "tcp",
                 "-noreset"],
                pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=log_file, stderr=log_file,
                start_new_session=True)
        finally:
            os.close(write_fd)
            log_file.close()
        self._reaper_send({"xvfb": self.xvfb.pid})
        number = b""
        deadline = time.monotonic() + 30
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or self.xvfb.poll() is not None:
                    raise RuntimeError(f"Xvfb did not start; see {self.dir / 'xvfb.log'}")
                ready, _, _ = select.select([read_fd], [], [], left)
                if ready:
                    chunk = os.read(read_fd, 64)
                    if not chunk:
                        raise RuntimeError(f"Xvfb did not start; see {self.dir / 'xvfb.log'}")
                    number += chunk
        finally:
            os.close(read_fd)
        self.display = ":" + number.decode().strip()
        sock_path = f"/tmp/.X11-unix/X{number.decode().strip()}"

        def accepts():
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                try:
                    s.connect(sock_path)
                    return True
                except OSError:
                    return False

        wait_until(accepts, 30, 0.05, f"Xvfb accepting connections on {sock_path}")

    def _apply_registry(self):
        values = list(self.registry)
        if self.dpi:
            values.append((r"HKEY_CURRENT_USER\Control Panel\Desktop", "LogPixels", "REG_DWORD",
                           int(self.dpi)))
        if self.url_log:
            self.url_log_path = self.dir / "url.log"
            script = self.dir / "url-recorder.sh"
            script.write_text("#!/bin/sh\n# Appends each argument as one line.\n"
                              f"for a in \"$@\"; do printf '%s\\n' \"$a\" >> '{self.url_log_path}'; done\n")
            script.chmod(0o755)
            # winebrowser hands web URLs to the "Browsers" and mailto: URLs to
            # the "Mailers" programs.
            for kind in ("Browsers", "Mailers"):
                values.append((r"HKEY_CURRENT_USER\Software\Wine\WineBrowser", kind, "REG_SZ",
                               str(script)))
        if not values:
            return
        lines = ["Windows Registry Editor Version 5.00", ""]
        for key, name, kind, data in values:
            key = key.replace("HKCU\\", "HKEY_CURRENT_USER\\").replace("HKLM\\", "HKEY_LOCAL_MACHINE\\")
            lines.append(f"[{key}]")
            if kind == "REG_DWORD":
                value = f"dword:{int(data):08x}"
            elif kind == "REG_SZ":
                value = _reg_quote(str(data))
            else:
                raise ValueError(f"unsupported registry type {kind}")
            lines.append(f"{_reg_quote(name)}={value}")
            lines.append("")
        reg_file = self.dir / "session.reg"
        reg_file.write_bytes(b"\xff\xfe" + ("\r\n".join(lines) + "\r\n").encode("utf-16-le"))
        self._run(["wine", "regedit", "/S", self.win_path(reg_file)], check=True, timeout=120)

    def add_files(self, files: dict, hidden=()):
        """Adds fixture files to the working directory (see the class doc)."""
        for name, content in files.items():
            path = self.workdir / name
            if content is None:
                path.mkdir(parents=True, exist_ok=True)
                continue
            path.parent.mkdir(parents=True, exist_ok=True)
            if isinstance(content, Path):
                shutil.copyfile(content, path)
            elif isinstance(content, str):
                path.write_bytes(content.encode("utf-8"))
            else:
                path.write_bytes(bytes(content))
        for name in hidden:
            self.set_hidden(self.workdir / name)

    @staticmethod
    def set_hidden(path, hidden: bool = True):
        """Sets or clears the hidden attribute Wine reports for the file."""
        attr = b"0x2" if hidden else b"0x0"
        try:
            os.setxattr(str(path), "user.DOSATTRIB", attr)
        except OSError as e:
            if e.errno in (errno.ENOTSUP, errno.EOPNOTSUPP):
                raise unittest.SkipTest(f"no user xattrs on {path}: cannot mark it hidden") from e
            raise

    def install(self, source, name=None) -> Path:
        """Copies a program (e.g. recorder.exe as ApplyPPF.exe) into the working directory."""
        source = Path(source)
        target = self.workdir / (name or source.name)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source, target)
        return target

    # -- paths

    def exe(self, name: str) -> Path:
        """A program of the win32 build (build/win32/NAME)."""
        return win32_dir() / name

    @staticmethod
    def tool(name: str) -> Path:
        """A helper program of the harness (build/win32/tests/NAME)."""
        return tools_dir() / name

    def win_path(self, path) -> str:
        """The Windows name of a Linux path (C: for the prefix's drive_c, else Z:)."""
        p = Path(path).resolve()
        drive_c = (self.prefix / "drive_c").resolve()
        try:
            rest = p.relative_to(drive_c)
            return "C:\\" + str(rest).replace("/", "\\") if str(rest) != "." else "C:\\"
        except ValueError:
            return "Z:" + str(p).replace("/", "\\")

    @property
    def workdir_win(self) -> str:
        return self.win_path(self.workdir)

    # -- processes

    def _wrap(self, argv: list) -> list:
        return (["unshare", "-n", "--"] + argv) if self.no_network else argv

    def _popen(self, argv, cwd=None, env=None, **kw) -> subprocess.Popen:
        full_env = dict(self.env)
        full_env.update(env or {})
        kw.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.Popen(self._wrap(list(argv)), cwd=str(cwd or self.workdir), env=full_env,
                                start_new_session=True, **kw)

    def _run(self, argv, check=False, timeout=120, cwd=None, env=None) -> subprocess.CompletedProcess:
        """Runs a command to completion. Output goes through a file, not a pipe:
        Wine's background processes (services, the desktop) inherit it and
        would hold a pipe open for the whole session."""
        full_env = dict(self.env)
        full_env.update(env or {})
        self._runs = getattr(self, "_runs", 0) + 1
        out_path = self.dir / f"run{self._runs}.out"
        with open(out_path, "wb") as out:
            p = subprocess.Popen(self._wrap(list(argv)), cwd=str(cwd or self.dir), env=full_env,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                 start_new_session=True)
        try:
            code = p.wait(timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(10)
            raise TimeoutError(f"{argv} still running after {timeout} s") from None
        output = out_path.read_bytes()
        if check and code != 0:
            raise RuntimeError(f"{argv} failed ({code}): {output.decode('utf-8', 'replace')[-2000:]}")
        return subprocess.CompletedProcess(argv, code, output, b"")

    def start(self, program, *args, cwd=None, env=None, trace_processes=False) -> WineProcess:
        """Starts a Windows program (a Linux path to an .exe, or a Windows name
        such as "rundll32.exe") with the working directory as its current
        directory unless cwd says otherwise. trace_processes=True records the
        command lines of the processes it creates (see created_processes())."""
        if isinstance(program, Path) and not program.is_file():
            raise FileNotFoundError(f"{program} is missing: build the win32 preset first")
        index = len(self.processes)
        name = Path(str(program)).name
        log_path = self.dir / f"proc{index}-{re.sub(r'[^A-Za-z0-9._-]', '_', name)}.log"
        extra = dict(env or {})
        if trace_processes:
            extra["WINEDEBUG"] = "-all,trace+process"
        out = open(log_path, "wb")
        try:
            popen = self._popen(["wine", str(program)] + [str(a) for a in args], cwd=cwd,
                                env=extra, stdout=out, stderr=subprocess.STDOUT)
        finally:
            out.close()
        proc = WineProcess(popen, log_path, name)
        self.processes.append(proc)
        return proc

    def wine(self, *args, cwd=None, env=None, timeout=120, check=True) -> subprocess.CompletedProcess:
        """Runs `wine ARGS...` to completion (e.g. "cmd", "/c", "dir")."""
        return self._run(["wine"] + [str(a) for a in args], check=check, timeout=timeout,
                         cwd=cwd or self.workdir, env=env)

    @property
    def driver(self) -> Driver:
        if self._driver is None:
            t = time.monotonic()
            self._driver = Driver(self)
            self._driver.call("echo", "ready", timeout=120)
            self.timings["driver"] = time.monotonic() - t
        return self._driver

    def urls(self) -> list:
        """The arguments the URL recorder was started with, one per line."""
        try:
            return self.url_log_path.read_text(encoding="utf-8").splitlines()
        except FileNotFoundError:
            return []

    def prefix_processes(self) -> list:
        """Linux PIDs of this session's Wine processes and wineserver."""
        return _processes_of(str(self.prefix), str(self.tmpdir))

    def screenshot(self, path) -> Path:
        """Saves the whole Xvfb screen as a PNG (ImageMagick's import)."""
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        r = subprocess.run(["/usr/bin/import", "-window", "root", "-display", self.display, str(path)],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        if r.returncode != 0 or not path.is_file():
            raise RuntimeError(f"screenshot failed: {r.stderr.decode('utf-8', 'replace')}")
        return path

    # -- cleanup

    def _save_artifacts(self):
        """On failure: a screenshot, the window list and the logs, kept in
        build/e2e-artifacts (QM_E2E_ARTIFACTS overrides it)."""
        root = Path(os.environ.get("QM_E2E_ARTIFACTS") or REPO / "build" / "e2e-artifacts")
        target = root / self.dir.name
        try:
            target.mkdir(parents=True, exist_ok=True)
            if self.xvfb and self.xvfb.poll() is None:
                with contextlib.suppress(Exception):
                    self.screenshot(target / "screen.png")
            if self._driver and not self._driver.broken:
                with contextlib.suppress(Exception):
                    (target / "windows.json").write_text(
                        json.dumps(self._driver.windows(all=True), indent=1, ensure_ascii=False))
            if self._driver:
                (target / "driver-transcript.txt").write_text(
                    "\n".join(f"> {c}\n< {a}" for c, a in self._driver.transcript), encoding="utf-8")
            for f in self.dir.glob("*.log"):
                shutil.copyfile(f, target / f.name)
            log(f"{self.name}: failure artifacts in {target}")
        except OSError as e:
            log(f"{self.name}: could not save artifacts: {e}")

    def close(self, failed: bool = False):
        if self._closed:
            return
        self._closed = True
        try:
            if failed and hasattr(self, "dir"):
                self._save_artifacts()
            if self._driver:
                with contextlib.suppress(Exception):
                    self._driver.close()
            if hasattr(self, "env"):
                with contextlib.suppress(Exception):
                    self._run(["wineserver", "-k"], timeout=30)
                with contextlib.suppress(Exception):
                    self._run(["wineserver", "-w"], timeout=30)
            for p in self.processes:
                with contextlib.suppress(Exception):
                    p.popen.wait(10)
                with contextlib.suppress(Exception):
                    p.kill()
            if hasattr(self, "prefix"):
                left = self.prefix_processes()
                if left:
                    log(f"{self.name}: killing leftover processes {left}")
                    for pid in left:
                        with contextlib.suppress(OSError):
                            os.kill(pid, signal.SIGKILL)
            if self.xvfb:
                if self.xvfb.poll() is None:
                    self.xvfb.terminate()
                    try:
                        self.xvfb.wait(10)
                    except subprocess.TimeoutExpired:
                        self.xvfb.kill()
                        self.xvfb.wait(10)
        finally:
            if hasattr(self, "dir"):
                if keep():
                    log(f"{self.name}: kept {self.dir} and {self.tmpdir} (QM_KEEP=1)")
                else:
                    shutil.rmtree(self.dir, ignore_errors=True)
                    shutil.rmtree(self.tmpdir, ignore_errors=True)
            self._reaper_send({"done": True})
            if self._reaper_pipe is not None:
                with contextlib.suppress(OSError):
                    os.close(self._reaper_pipe)
                self._reaper_pipe = None
            self._restore_signal_handlers()

    # -- the reaper: cleans up after a test process that was killed

    def _start_reaper(self):
        read_fd, write_fd = os.pipe()
        try:
            child = subprocess.Popen([sys.executable or "/usr/bin/python3", str(Path(__file__)),
                                      _REAPER_ARG], stdin=read_fd, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, close_fds=True)
        finally:
            os.close(read_fd)
        self._reaper_pipe = write_fd
        child.wait(30)  # it forks away at once
        self._reaper_send({"remove": [str(self.dir), str(self.tmpdir)]})

    def _reaper_send(self, message: dict):
        if self._reaper_pipe is None:
            return
        with contextlib.suppress(OSError):
            os.write(self._reaper_pipe, (json.dumps(message) + "\n").encode())


def _reaper_main():
    """Waits for the test process to go; if it went without saying "done",
    stops what the session left behind."""
    if os.fork():
        os._exit(0)
    os.setsid()  # out of the test's process group and tree
    state = {"remove": [], "xvfb": None, "env": None, "prefix": None, "tmpdir": None}
    done = False
    for line in sys.stdin:
        try:
            message = json.loads(line)
        except ValueError:
            continue
        if message.get("done"):
            done = True
            break
        state.update(message)
    if done:
        return
    xvfb = state["xvfb"]
    if xvfb and b"Xvfb" in _cmdline(xvfb):
        with contextlib.suppress(OSError):
            os.kill(xvfb, signal.SIGTERM)
    if state["env"]:
        with contextlib.suppress(Exception):
            subprocess.run(["wineserver", "-k"], env=state["env"], timeout=30,
                           stdin=subprocess.DEVNULL, capture_output=True)
    if state["prefix"]:
        time.sleep(1)
        for pid in _processes_of(state["prefix"], state["tmpdir"] or ""):
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGKILL)
    if xvfb and _alive(xvfb) and b"Xvfb" in _cmdline(xvfb):
        with contextlib.suppress(OSError):
            os.kill(xvfb, signal.SIGKILL)
    if not keep():
        for path in state["remove"]:
            shutil.rmtree(path, ignore_errors=True)


def main():
    """Runs a test file's tests; the exit code tells CTest the result."""
    unittest.main(verbosity=2)


if __name__ == "__main__" and sys.argv[1:] == [_REAPER_ARG]:
    _reaper_main()
