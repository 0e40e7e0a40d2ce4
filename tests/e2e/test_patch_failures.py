"""Patch when the batch file cannot be written: the system's error in a box
captioned Quillmend, nothing started, the old APatch.bat intact, and the
wizard still running with its state."""

import contextlib
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qmharness as qm  # noqa: E402
from wizard import *  # noqa: E402,F401,F403

RECORDER = qm.Session.tool("recorder.exe")
OLD = b'ApplyPPF.exe "old.bin" "old.ppf"\r\n'


@contextlib.contextmanager
def immutable(path):
    """Makes a file that even root cannot replace (the ext4 immutable flag)."""
    r = subprocess.run(["chattr", "+i", str(path)], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(f"chattr +i failed on {path}: {r.stderr.strip()}")
    try:
        yield
    finally:
        subprocess.run(["chattr", "-i", str(path)], check=True)


@contextlib.contextmanager
def read_only_bind(directory):
    """Mounts the directory over itself read-only."""
    subprocess.run(["mount", "--bind", str(directory), str(directory)], check=True)
    try:
        subprocess.run(["mount", "-o", "remount,bind,ro", str(directory)], check=True)
        yield
    finally:
        subprocess.run(["umount", "-l", str(directory)], check=True)


class PatchFailures(unittest.TestCase):
    def patch_must_fail(self, s, w, lock, expected_texts):
        w.select(FILE1, "a.bin")
        w.select(FILE2, "p.ppf")
        with lock:
            w.press(PATCH)
            box = MessageBox(w.d)
            qm.log(f"message box: {box.text!r}")
            self.assertTrue(any(t in box.text for t in expected_texts), box.text)
            box.ok()
            w.d.sleep(1000)
            self.assertTrue(w.proc.is_running())
            self.assertEqual((s.workdir / "APatch.bat").read_bytes(), OLD)
            self.assertFalse((s.workdir / "recorder.log").exists())
            self.assertFalse(batch_running(s))
            self.assertEqual(sorted(p.name for p in s.workdir.iterdir()),
                             ["APatch.bat", "ApplyPPF.exe", "a.bin", "p.ppf"])
        # The wizard goes on with its state, and Patch works once it can.
        self.assertEqual(w.state(), ("a.bin", "p.ppf", True, 0, 0))
        self.assertEqual(w.text(TEXT3), 'ApplyPPF.exe "a.bin" "p.ppf"')
        w.press(PATCH)
        qm.wait_for_file(s.workdir / "recorder.log")
        self.assertEqual((s.workdir / "APatch.bat").read_bytes(),
                         b'ApplyPPF.exe "a.bin" "p.ppf"\r\n')

    def test_locked_batch_file(self):
        with qm.Session(files={"a.bin": b"x", "p.ppf": b"x", "APatch.bat": OLD},
                        name="patch-locked") as s:
            s.install(RECORDER, "ApplyPPF.exe")
            w = Wizard(s)
            # The system's own text for "access denied", German where it has one.
            self.patch_must_fail(s, w, immutable(s.workdir / "APatch.bat"),
                                 ["Zugriff verweigert", "Access denied"])

    def test_read_only_folder_german_user(self):
        with qm.Session(files={"a.bin": b"x", "p.ppf": b"x", "APatch.bat": OLD},
                        locale="de_DE", name="patch-readonly") as s:
            s.install(RECORDER, "ApplyPPF.exe")
            w = Wizard(s)
            self.patch_must_fail(s, w, read_only_bind(s.workdir),
                                 ["Zugriff verweigert", "schreibgesch"])


if __name__ == "__main__":
    unittest.main()
