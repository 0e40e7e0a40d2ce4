"""Ending the wizard: Exit and the title bar's close button end the process."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qmharness as qm  # noqa: E402
from wizard import *  # noqa: E402,F401,F403


class WizardExit(unittest.TestCase):
    def test_exit_and_close_end_the_program(self):
        with qm.Session(files={"a.bin": b"x", "a.ppf": b"x"}, name="exit") as s:
            w = Wizard(s)
            w.press(EXIT)
            self.assertEqual(w.proc.wait(30), 0)
            self.assertFalse(w.d.is_window(w.form))

            w = Wizard(s)
            w.select(FILE1, "a.bin")
            w.d.syscommand_close(w.form)
            self.assertEqual(w.proc.wait(30), 0)
            self.assertFalse(w.d.is_window(w.form))
            # Nothing was written on the way.
            self.assertEqual(sorted(p.name for p in s.workdir.iterdir()), ["a.bin", "a.ppf"])


if __name__ == "__main__":
    unittest.main()
