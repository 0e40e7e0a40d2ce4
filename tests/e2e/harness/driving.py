"""Driving the programs: qmdriver.exe, which works their windows from
inside Wine, and the Windows processes a session starts."""

from __future__ import annotations

import contextlib
import json
import os
import re
import select
import subprocess
import threading
import time
from collections import namedtuple
from pathlib import Path
from typing import TYPE_CHECKING

from harness.common import CALL_TIMEOUT_S, WINDOW_TIMEOUT_MS, DriverError, tools_dir, wait_until

if TYPE_CHECKING:
    from harness.session import Session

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

    def start_console(self, command_line: str) -> int:
        """Starts a program in a console of its own (as a double-click does); its pid."""
        return int(self.call("start_console", command_line))

    def console_text(self, pid: int) -> dict:
        """The console of process `pid`: size, cursor and the lines up to the cursor's."""
        return json.loads(self.call("console_text", pid))

    def console_key(self, pid: int, char: str) -> None:
        """Types one character into the console of process `pid`."""
        self.call("console_key", pid, char)

    def process_id(self, name: str) -> int:
        """The Windows pid of a running process of program `name` (e.g.
        "ApplyPPF.exe"), or 0."""
        return int(self.call("process_id", name))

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
