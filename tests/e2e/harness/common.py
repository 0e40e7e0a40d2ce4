"""What every part of the harness shares: where the builds and the Wine
directories are, the limits, logging, polling and the small readers of
what the programs leave behind."""

from __future__ import annotations

import json
import os
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent.parent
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


class DriverError(Exception):
    """The driver answered ERR."""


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
