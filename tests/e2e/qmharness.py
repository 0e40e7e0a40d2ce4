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

The pieces live in harness/: common.py (paths, limits, polling, readers),
driving.py (qmdriver.exe and the started programs), session.py (the prefix,
display and working directory of one test) and cleanup.py (the teardown and
the reaper). This module is what the tests import.

Everything here uses the Python standard library only; run it with
/usr/bin/python3.
"""

from __future__ import annotations

import sys
import unittest

from harness.cleanup import REAPER_ARG, alive as _alive, cmdline_of, reaper_main
from harness.cleanup import cmdline_of as _cmdline, processes_of as _processes_of
from harness.common import (CALL_TIMEOUT_S, HERE, PREFIX_SH, REPO, SCREEN, WINDOW_TIMEOUT_MS,
                            WINE_DLLOVERRIDES, DriverError, keep, log, pixel_difference,
                            png_size, read_bytes, read_json_lines, tools_dir, twips_to_pixels,
                            wait_for_file, wait_until, win32_dir, wine_dir)
from harness.driving import Driver, Hwnd, Rect, WineProcess
from harness.session import Session, ensure_locale, ensure_template

__all__ = [
    "CALL_TIMEOUT_S", "HERE", "PREFIX_SH", "REPO", "SCREEN", "WINDOW_TIMEOUT_MS",
    "WINE_DLLOVERRIDES", "Driver", "DriverError", "Hwnd", "Rect", "Session", "WineProcess",
    "cmdline_of", "ensure_locale", "ensure_template", "keep", "log", "main", "pixel_difference",
    "png_size", "read_bytes", "read_json_lines", "tools_dir", "twips_to_pixels", "wait_for_file",
    "wait_until", "win32_dir", "wine_dir", "_alive", "_cmdline", "_processes_of",
]


def main():
    """Runs a test file's tests; the exit code tells CTest the result."""
    unittest.main(verbosity=2)


if __name__ == "__main__" and sys.argv[1:] == [REAPER_ARG]:
    reaper_main()
