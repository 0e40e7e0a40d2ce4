"""ApplyPPF.exe and MakePPF.exe alone in their console, as a double-click or
files dropped on them start them: the short how-to fits a 25-row window and
waits for a key; MakePPF asks which dropped image is the original and writes
the patch beside the modified one; messages break between words at the
console's width; ApplyPPF takes the image and the patch dropped in either
order, and a patch dropped alone finds the image of its folder that fits it
and asks before patching it."""

import struct
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qmharness as qm  # noqa: E402
from wizard import *  # noqa: E402,F401,F403

PROMPT = "Press any key to close this window"


def running(session, program):
    for pid in session.prefix_processes():
        try:
            if program.lower().encode() in qm._cmdline(pid).lower():
                return True
        except OSError:
            pass
    return False


# An image with a validation block, and a PPF 3.0 patch for it that checks
# the block and writes one record.
IMAGE = bytes((i * 7 + i // 256) & 0xFF for i in range(0x9800))
OTHER = bytes(0x9800)
NEW = b"dropped!"


def ppf30(image):
    head = b"PPF30" + bytes([2]) + b"Quillmend drop test".ljust(50) + bytes([0, 1, 0, 0])
    record = struct.pack("<QB", 0x40, len(NEW)) + NEW
    return head + image[0x9320:0x9720] + record


def patched(image):
    return image[:0x40] + NEW + image[0x40 + len(NEW):]


class ToolsAlone(unittest.TestCase):
    def console_until(self, d, pid, text, timeout=30):
        """The console's state once `text` shows in it. Reading attaches the
        driver to the console, and a tool that counts the processes there
        then is not alone: the first look waits until the tool has decided."""
        d.sleep(2500)
        seen = {}

        def shows():
            seen.update(d.console_text(pid))
            return any(text in line for line in seen["lines"])

        qm.wait_until(shows, timeout=timeout, message=f"{text!r} did not appear")
        qm.log(f"console: {seen}")
        return seen

    def close_with_a_key(self, s, d, pid, program):
        self.assertTrue(running(s, program))
        d.console_key(pid, "x")
        qm.wait_until(lambda: not running(s, program), timeout=30,
                      message=f"{program} did not end after the key")

    def double_click(self, s, program, first_line):
        d = s.driver
        pid = d.start_console('"' + s.win_path(s.workdir / program) + '"')
        console = self.console_until(d, pid, PROMPT)
        lines = console["lines"]
        self.assertTrue(lines[0].startswith(first_line), lines)
        self.assertFalse(any("Usage:" in line for line in lines), lines)
        # Everything, the prompt included, on the first 25 rows.
        self.assertLessEqual(len(lines), 25, lines)
        self.assertEqual(lines[-1], PROMPT)
        d.sleep(500)
        self.close_with_a_key(s, d, pid, program)

    def test_double_clicked_tools_show_a_short_how_to_and_wait(self):
        with qm.Session(name="tools-alone") as s:
            for program in ("ApplyPPF.exe", "MakePPF.exe"):
                s.install(s.exe(program))
            self.double_click(s, "MakePPF.exe", "MakePPF makes a PPF 3.0 patch")
            self.double_click(s, "ApplyPPF.exe", "ApplyPPF applies a PPF patch")

    def drop(self, s, program, names):
        """The program started with `names` as Explorer passes dropped files:
        whole paths, in the order given."""
        return s.driver.start_console(" ".join(
            '"' + s.win_path(s.workdir / name) + '"' for name in [program] + names))

    def test_image_and_patch_dropped_on_applyppf_in_either_order(self):
        with qm.Session(files={"one.bin": IMAGE, "two.bin": IMAGE, "fix.ppf": ppf30(IMAGE)},
                        name="applyppf-dropped") as s:
            s.install(s.exe("ApplyPPF.exe"))
            d = s.driver
            for names, image in ((["fix.ppf", "one.bin"], "one.bin"),
                                 (["two.bin", "fix.ppf"], "two.bin")):
                pid = self.drop(s, "ApplyPPF.exe", names)
                console = self.console_until(d, pid, PROMPT)
                self.assertEqual((s.workdir / image).read_bytes(), patched(IMAGE), console["lines"])
                self.assertIn("patched", " ".join(console["lines"]))
                self.close_with_a_key(s, d, pid, "ApplyPPF.exe")

    def test_patch_dropped_alone_asks_for_the_image_that_fits(self):
        with qm.Session(files={"Game.bin": IMAGE, "Other.bin": OTHER, "fix.ppf": ppf30(IMAGE)},
                        name="applyppf-patch-alone") as s:
            s.install(s.exe("ApplyPPF.exe"))
            d = s.driver
            pid = self.drop(s, "ApplyPPF.exe", ["fix.ppf"])
            console = self.console_until(d, pid, "(y/n)")
            question = " ".join(console["lines"])
            self.assertIn("Game.bin", question)
            self.assertNotIn("Other.bin", question)
            self.assertEqual((s.workdir / "Game.bin").read_bytes(), IMAGE)
            d.console_key(pid, "y")
            console = self.console_until(d, pid, PROMPT)
            self.assertEqual((s.workdir / "Game.bin").read_bytes(), patched(IMAGE), console["lines"])
            self.assertEqual((s.workdir / "Other.bin").read_bytes(), OTHER)
            self.close_with_a_key(s, d, pid, "ApplyPPF.exe")

    def test_two_images_dropped_on_makeppf(self):
        original = bytes(range(256)) * 256
        modified = bytearray(original)
        modified[0x100:0x110] = b"changed by hand!"
        with qm.Session(files={"orig.bin": original, "Game (fixed).bin": bytes(modified)},
                        name="makeppf-dropped") as s:
            s.install(s.exe("MakePPF.exe"))
            d = s.driver
            # Explorer passes the files in its own order: here the modified first.
            pid = d.start_console('"' + s.win_path(s.workdir / "MakePPF.exe") + '" "' +
                                  s.win_path(s.workdir / "Game (fixed).bin") + '" "' +
                                  s.win_path(s.workdir / "orig.bin") + '"')
            self.console_until(d, pid, "Press 1 or 2")
            d.console_key(pid, "2")
            console = self.console_until(d, pid, PROMPT)
            patch = s.workdir / "Game (fixed).ppf"
            self.assertTrue(patch.exists(), console["lines"])
            self.assertEqual(patch.read_bytes()[:5], b"PPF30")
            # The report is longer than the console is wide: it breaks
            # between words, before the last column.
            lines = console["lines"]
            self.assertTrue(all(len(line) < console["size"][0] for line in lines), lines)
            self.assertIn("16 changed bytes, with undo data.", " ".join(lines))
            self.assertIn("bytes, with undo data.", lines)
            self.close_with_a_key(s, d, pid, "MakePPF.exe")


if __name__ == "__main__":
    unittest.main()
