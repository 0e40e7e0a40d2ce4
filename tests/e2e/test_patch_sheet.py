"""The wizard's Patch on track 1 of a split disc with a patch made against the
disc merged into one file: the kit's ApplyPPF.exe, handed track 1's file by
the batch, asks in its console whether to patch the disc through the sheet
of the folder; answered y, both track files end up holding the patched disc,
byte for byte what the native tools make of the merged file."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "scripts"))
import make_demo  # noqa: E402
import qmharness as qm  # noqa: E402
from wizard import *  # noqa: E402,F401,F403

RELEASE = qm.win32_dir() / "Quillmend-1.00.zip"
NATIVE = Path(os.environ.get("QM_NATIVE_DIR") or qm.REPO / "build" / "native").resolve()
# The closing line; here it also offers to mend the sectors the patch left stale.
PROMPT = "key to close this window"
TRACK1, TRACK2, SHEET = "Game (Track 1).bin", "Game (Track 2).bin", "Game.cue"
SHEET_TEXT = (f'FILE "{TRACK1}" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n'
              f'FILE "{TRACK2}" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n'
              '    INDEX 01 00:02:00\r\n')


def audio(sectors):
    """2352-byte frames of something like sound: no sync pattern anywhere."""
    return bytes((i * 31 + i // 2352 * 7 + 0x55) & 0xFF for i in range(sectors * 2352))


def native(program, *args):
    tool = NATIVE / program
    if not tool.is_file():
        raise unittest.SkipTest(f"{tool} is missing: build the native preset")
    return subprocess.run([str(tool), *map(str, args)], capture_output=True, text=True)


def merged_patch(track1, track2):
    """A patch made by the native MakePPF against the merged disc, which
    writes in track 1, across the boundary and in track 2, and the merged
    disc as the native ApplyPPF leaves it."""
    merged = track1 + track2
    modified = bytearray(merged)
    modified[0x9400:0x9410] = b"patched track 1!"
    modified[len(track1) - 6:len(track1) + 6] = b"across tracks"[:12]
    modified[len(track1) + 5000:len(track1) + 5016] = b"patched track 2!"
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        (tmp / "merged.bin").write_bytes(merged)
        (tmp / "modified.bin").write_bytes(bytes(modified))
        made = native("MakePPF", "-d", "merged disc", tmp / "merged.bin", tmp / "modified.bin",
                      tmp / "fix.ppf")
        assert made.returncode == 0, made.stdout + made.stderr
        applied = native("ApplyPPF", tmp / "merged.bin", tmp / "fix.ppf")
        assert applied.returncode == 0, applied.stdout + applied.stderr
        result = (tmp / "merged.bin").read_bytes()
        assert result == bytes(modified)
        return (tmp / "fix.ppf").read_bytes(), result


class PatchThroughSheet(unittest.TestCase):
    def console_until(self, d, pid, text, timeout=60):
        seen = {}

        def shows():
            seen.update(d.console_text(pid))
            return text in " ".join(seen["lines"])

        qm.wait_until(shows, timeout=timeout, message=f"{text!r} did not appear")
        qm.log(f"console: {seen}")
        return " ".join(seen["lines"])

    def test_track_one_chosen_with_a_merged_patch_answered_y(self):
        self.assertTrue(RELEASE.is_file(), f"{RELEASE} is missing: build the release target")
        track1, track2 = make_demo.make_image(), audio(20)
        patch, expected = merged_patch(track1, track2)
        files = {TRACK1: track1, TRACK2: track2, SHEET: SHEET_TEXT, "fix.ppf": patch}
        with qm.Session(files=files, name="patch-sheet") as s:
            with zipfile.ZipFile(RELEASE) as z:
                for program in ("ApplyPPF.exe", "Quillmend.exe"):
                    z.extract(program, s.workdir)
            w = Wizard(s, program=s.workdir / "Quillmend.exe")
            self.assertEqual(w.items(FILE1), [TRACK1, TRACK2])
            w.select(FILE1, TRACK1)
            w.select(FILE2, "fix.ppf")
            w.press(PATCH)

            qm.wait_until(lambda: w.d.process_id("ApplyPPF.exe"), timeout=30,
                          message="ApplyPPF.exe did not start")
            pid = w.d.process_id("ApplyPPF.exe")
            question = self.console_until(w.d, pid, "(y/n)")
            self.assertIn("The patch was made for the whole disc as one file;", question)
            self.assertIn(f'is track 1 of "{SHEET}". Patch the disc through "{SHEET}" instead?',
                          question)
            # Nothing is written before the answer.
            self.assertEqual((s.workdir / TRACK1).read_bytes(), track1)
            self.assertEqual((s.workdir / TRACK2).read_bytes(), track2)

            w.d.console_key(pid, "y")
            report = self.console_until(w.d, pid, PROMPT)
            self.assertIn("patched", report)
            self.assertEqual((s.workdir / TRACK1).read_bytes(), expected[:len(track1)], report)
            self.assertEqual((s.workdir / TRACK2).read_bytes(), expected[len(track1):], report)
            self.assertFalse(any(p.name.endswith(".applyppf-journal") for p in s.workdir.iterdir()))

            self.assertTrue(batch_running(s))
            w.d.console_key(pid, "x")
            wait_batch_done(s)
            self.assertEqual((s.workdir / SHEET).read_bytes(), SHEET_TEXT.encode())
            self.assertTrue(w.proc.is_running())


if __name__ == "__main__":
    unittest.main()
