"""Patch in a folder where the command interpreter would not find
ApplyPPF.exe: a box captioned Quillmend says so and where the wizard looked,
APatch.bat is written all the same, and no batch starts."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qmharness as qm  # noqa: E402
from wizard import *  # noqa: E402,F401,F403

RECORDER = qm.Session.tool("recorder.exe")


class ToolMissing(unittest.TestCase):
    def test_box_names_the_folders_and_no_batch_starts(self):
        with qm.Session(files={"a.bin": b"x", "p.ppf": b"x"}, name="patch-no-tool") as s:
            # The program away from the build folder, which holds ApplyPPF.exe
            # and is appended to the batch's search path.
            prog = s.dir / "prog"
            prog.mkdir()
            program = prog / "Quillmend.exe"
            program.write_bytes(s.exe("Quillmend.exe").read_bytes())
            w = Wizard(s, program=program, trace_processes=True)
            w.select(FILE1, "a.bin")
            w.select(FILE2, "p.ppf")
            w.press(PATCH)
            box = MessageBox(w.d)
            qm.log(f"message box: {box.text!r}")
            self.assertIn("ApplyPPF.exe was not found", box.text)
            self.assertIn("C:\\work  (the working folder)", box.text)
            self.assertIn("\\windows\\system32", box.text.lower())
            self.assertIn(s.win_path(prog), box.text)
            # Written as always, but nothing was started to run it.
            self.assertEqual((s.workdir / "APatch.bat").read_bytes(),
                             b'ApplyPPF.exe "a.bin" "p.ppf"\r\n')
            self.assertFalse(batch_running(s))
            box.ok()
            self.assertFalse(any("cmd.exe" in line.lower() for line in w.proc.created_processes()),
                             w.proc.created_processes())
            self.assertTrue(w.proc.is_running())
            self.assertEqual(w.state(), ("a.bin", "p.ppf", True, 0, 0))

            # Once the tool is in the working folder, the same press runs it.
            s.install(RECORDER, "ApplyPPF.exe")
            w.press(PATCH)
            qm.wait_for_file(s.workdir / "recorder.log")
            self.assertEqual(qm.read_json_lines(s.workdir / "recorder.log")[0]["argv"],
                             ["a.bin", "p.ppf"])


if __name__ == "__main__":
    unittest.main()
