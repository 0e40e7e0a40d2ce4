"""One test's Wine prefix and display: the clone of the template prefix,
Xvfb, the session's wineserver and registry settings, the working directory
with its fixture files, and the Windows programs started in it."""

from __future__ import annotations

import contextlib
import errno
import fcntl
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from harness import cleanup
from harness.common import (pixel_difference, PREFIX_SH, SCREEN, WINE_DLLOVERRIDES, log, tools_dir, wait_until,
                            win32_dir, wine_dir)
from harness.driving import Driver, WineProcess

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



def _reg_quote(s: str) -> str:
    """A string as a .reg file writes it."""
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'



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
        self._reaper = None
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
        self._reaper = cleanup.Reaper([self.dir, self.tmpdir])
        self.prefix = self.dir / "prefix"

        t = time.monotonic()
        subprocess.run(["bash", str(PREFIX_SH), "clone", str(self.prefix)], check=True,
                       stdin=subprocess.DEVNULL)
        self.timings["clone"] = time.monotonic() - t

        self.env = self._make_env()
        self._reaper.send({"env": self.env, "prefix": str(self.prefix), "tmpdir": str(self.tmpdir)})

        t = time.monotonic()
        self._start_xvfb()
        self.env["DISPLAY"] = self.display
        self.timings["xvfb"] = time.monotonic() - t

        t = time.monotonic()
        # One persistent server for the whole session (it lingers 10 s at most
        # after its last client, should everything else fail).
        self._run(["wineserver", "-p10"], check=True, timeout=60)
        wait_until(lambda: any(b"wineserver" in cleanup.cmdline_of(p) for p in self.prefix_processes()),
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
        self._reaper.send({"xvfb": self.xvfb.pid})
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
        return cleanup.processes_of(str(self.prefix), str(self.tmpdir))

    def screenshot(self, path) -> Path:
        """Saves the whole Xvfb screen as a PNG (ImageMagick's import)."""
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        r = subprocess.run(["/usr/bin/import", "-window", "root", "-display", self.display, str(path)],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        if r.returncode != 0 or not path.is_file():
            raise RuntimeError(f"screenshot failed: {r.stderr.decode('utf-8', 'replace')}")
        return path

    def screenshot_showing(self, path, region, expected, timeout=10.0):
        """Takes screenshots until `region` (left, top, right, bottom) of the
        screen shows the picture `expected`, or `timeout` seconds pass; returns
        the last screenshot as an RGB image. Under load a window may be shown
        some time before it has painted, so one early screenshot proves
        nothing either way."""
        from PIL import Image
        deadline = time.monotonic() + timeout
        while True:
            shot = Image.open(self.screenshot(path)).convert("RGB")
            if pixel_difference(shot.crop(region), expected) is None or time.monotonic() > deadline:
                return shot
            time.sleep(0.2)

    # -- cleanup

    def close(self, failed: bool = False):
        if self._closed:
            return
        self._closed = True
        try:
            if failed and hasattr(self, "dir"):
                cleanup.save_artifacts(self)
            if self._driver:
                with contextlib.suppress(Exception):
                    self._driver.close()
            made = {a: getattr(self, a) for a in ("prefix", "tmpdir", "dir") if hasattr(self, a)}
            cleanup.teardown(self.name, getattr(self, "env", None),
                             str(made["prefix"]) if "prefix" in made else None,
                             str(made["tmpdir"]) if "tmpdir" in made else None,
                             self.xvfb.pid if self.xvfb else None,
                             [made[a] for a in ("dir", "tmpdir") if a in made])
            # Our own children: collected once the server has ended them.
            for p in self.processes:
                with contextlib.suppress(Exception):
                    p.popen.wait(10)
                with contextlib.suppress(Exception):
                    p.kill()
            if self.xvfb:
                with contextlib.suppress(Exception):
                    self.xvfb.wait(10)
        finally:
            if self._reaper:
                self._reaper.finish()
            self._restore_signal_handlers()
