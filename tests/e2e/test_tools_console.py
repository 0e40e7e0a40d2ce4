"""ApplyPPF.exe and MakePPF.exe alone in their console, as a double-click or
files dropped on them start them: the short how-to fits a 25-row window and
waits for a key; MakePPF asks which dropped image is the original and writes
the patch beside the modified one; messages break between words at the
console's width."""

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
