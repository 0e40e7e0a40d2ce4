"""Patch: the bytes of APatch.bat, the arguments the tool receives, repeated
presses, a batch that is still running, the banner, and where the tool and
the interpreter are found."""

import json
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qmharness as qm  # noqa: E402
from wizard import *  # noqa: E402,F401,F403

RECORDER = qm.Session.tool("recorder.exe")
PLANTED = qm.Session.tool("planted.exe")
# Delayed expansion switched on for the user's command interpreter, so that a
# "!" in a name would be eaten unless the batch runs with it off.
DELAYED_EXPANSION = [(r"HKCU\Software\Microsoft\Command Processor", "DelayedExpansion",
                      "REG_DWORD", 1)]


def runs(session):
    return qm.read_json_lines(session.workdir / "recorder.log") \
        if (session.workdir / "recorder.log").exists() else []


def wait_runs(session, count):
    qm.wait_until(lambda: len(runs(session)) >= count, timeout=30,
                  message=f"the tool did not run {count} time(s)")
    return runs(session)


class Patch(unittest.TestCase):
    def test_batch_line_arguments_and_repeated_presses(self):
        image, patch = "My Game (EU) & Co!.BIN", "100% Fix^2 %PATH%.ppf"
        old = b"rem an older batch file, much longer than the new line\r\n" * 20
        with qm.Session(files={image: b"x", patch: b"x", "APatch.bat": old},
                        registry=DELAYED_EXPANSION, name="patch-line") as s:
            s.install(RECORDER, "ApplyPPF.exe")
            w = Wizard(s)
            w.select(FILE1, image)
            w.select(FILE2, patch)
            w.press(PATCH)
            line = 'ApplyPPF.exe "my game (eu) & co!.bin" "100%% fix^2 %%path%%.ppf"'
            [run] = wait_runs(s, 1)
            self.assertEqual(run["argv"], ["my game (eu) & co!.bin", "100% fix^2 %path%.ppf"])
            self.assertEqual(run["env_pause"], "1")
            self.assertEqual((s.workdir / "APatch.bat").read_bytes(), line.encode() + b"\r\n")
            self.assertEqual(w.text(TEXT3), line)
            self.assertFalse(w.d.visible(w[TEXT3]))

            # Again with the same choice: the same single line, a second run.
            wait_batch_done(s)
            w.press(PATCH)
            self.assertEqual(len(wait_runs(s, 2)), 2)
            self.assertEqual((s.workdir / "APatch.bat").read_bytes(), line.encode() + b"\r\n")

            # After a banner click Patch still uses the names last chosen,
            # even when those files have gone.
            wait_batch_done(s)
            (s.workdir / image).unlink()
            w.click_banner()
            qm.wait_until(lambda: w.items(FILE1) == [], timeout=10, message="no refill")
            self.assertTrue(w.enabled(PATCH))
            w.press(PATCH)
            self.assertEqual(wait_runs(s, 3)[2]["argv"], run["argv"])
            # Nothing but the batch file was left behind.
            self.assertEqual(sorted(p.name for p in s.workdir.iterdir()),
                             sorted(["APatch.bat", "ApplyPPF.exe", patch, "recorder.log"]))

    def test_no_rewrite_while_the_last_batch_runs_and_the_window_stays_live(self):
        with qm.Session(files={"a.bin": b"x", "b.bin": b"x", "p.ppf": b"x"},
                        env={"QM_RECORDER_SLEEP_MS": "15000"}, name="patch-running") as s:
            s.install(RECORDER, "ApplyPPF.exe")
            w = Wizard(s)
            w.select(FILE1, "a.bin")
            w.select(FILE2, "p.ppf")
            w.press(PATCH)
            wait_runs(s, 1)
            self.assertTrue(batch_running(s))
            # The wizard did not wait: it takes the next choice at once.
            w.select(FILE1, "b.bin")
            self.assertEqual(w.text(TEXT1), "b.bin")
            before = (s.workdir / "APatch.bat").read_bytes()
            w.press(PATCH)
            box = MessageBox(w.d)
            self.assertIn("still running", box.text)
            box.ok()
            self.assertEqual((s.workdir / "APatch.bat").read_bytes(), before)
            self.assertEqual(w.text(TEXT3), 'ApplyPPF.exe "a.bin" "p.ppf"')
            self.assertEqual(len(runs(s)), 1)
            # Once it has ended, Patch works again with the new choice.
            wait_batch_done(s, timeout=60)
            w.press(PATCH)
            self.assertEqual(wait_runs(s, 2)[1]["argv"], ["b.bin", "p.ppf"])
            # Exit while that batch runs: the program ends, the batch goes on.
            w.press(EXIT)
            self.assertEqual(w.proc.wait(30), 0)
            self.assertTrue(batch_running(s))

    def test_planted_files_never_run_and_the_tool_is_found_beside_the_program(self):
        with qm.Session(files={"a.bin": b"x", "p.ppf": b"x"}, name="patch-planted") as s:
            # A ';' in the program's folder must not split it into two search
            # path entries, one of them ("tools") relative to the working folder.
            prog = s.dir / "prog;tools"
            prog.mkdir()
            s.add_files({"tools": None})
            s.install(PLANTED, "tools/ApplyPPF.exe")
            program = prog / "Quillmend.exe"
            program.write_bytes(s.exe("Quillmend.exe").read_bytes())
            # The tool only beside the program; a planted batch of the same
            # name there, and planted interpreters in the working directory.
            (prog / "ApplyPPF.exe").write_bytes(RECORDER.read_bytes())
            (prog / "APatch.bat").write_bytes(
                ('"' + s.win_path(PLANTED) + '" from-program-folder\r\n').encode())
            s.install(PLANTED, "cmd.exe")
            s.install(PLANTED, "cmd.com")
            w = Wizard(s, program=program)
            w.select(FILE1, "a.bin")
            w.select(FILE2, "p.ppf")
            w.press(PATCH)
            [run] = wait_runs(s, 1)
            self.assertEqual(run["argv"], ["a.bin", "p.ppf"])
            wait_batch_done(s)
            self.assertFalse((s.workdir / "PLANTED.log").exists())
            self.assertFalse((prog / "PLANTED.log").exists())

    def test_names_that_would_run_commands_never_reach_the_batch_line(self):
        # Names that Linux (and so Wine) allows but Windows never makes: a
        # quote that would close the argument, and line breaks that would
        # start new commands. Either would run planted.exe from the folder.
        quote = 'a" & planted & ".bin'
        lines = "x\nplanted\n.ppf"
        with qm.Session(files={quote: b"x", lines: b"x", "ok.ppf": b"x"},
                        name="patch-hostile") as s:
            s.install(RECORDER, "ApplyPPF.exe")
            s.install(PLANTED, "planted.exe")
            w = Wizard(s)
            # The quote: the file has a short name, and the batch uses that.
            w.select(FILE1, quote)
            w.select(FILE2, "ok.ppf")
            w.press(PATCH)
            [run] = wait_runs(s, 1)
            alias = run["argv"][0]
            self.assertEqual(run["argv"], [alias, "ok.ppf"])
            self.assertIn("~", alias)
            self.assertTrue(alias.endswith(".bin") and '"' not in alias, alias)
            self.assertEqual((s.workdir / "APatch.bat").read_bytes(),
                             f'ApplyPPF.exe "{alias}" "ok.ppf"\r\n'.encode())
            wait_batch_done(s)
            # The line breaks: Wine keeps no short name for it, so Patch says
            # why and writes and starts nothing.
            w.select(FILE2, lines)
            w.press(PATCH)
            box = MessageBox(w.d)
            self.assertIn("x?planted?.ppf", box.text)
            box.ok()
            self.assertEqual((s.workdir / "APatch.bat").read_bytes(),
                             f'ApplyPPF.exe "{alias}" "ok.ppf"\r\n'.encode())
            self.assertEqual(len(runs(s)), 1)
            self.assertFalse((s.workdir / "PLANTED.log").exists())
            self.assertTrue(w.proc.is_running())

    def test_names_are_written_in_the_interpreters_code_page(self):
        image, patch = "\u00c4rger.bin", "\u20acuro.ppf"   # "Ärger", "€uro"
        with qm.Session(files={image: b"x", patch: b"x"}, name="patch-oem") as s:
            s.install(RECORDER, "ApplyPPF.exe")
            w = Wizard(s)
            w.select(FILE1, image)
            w.select(FILE2, patch)
            w.press(PATCH)
            [run] = wait_runs(s, 1)
            data = (s.workdir / "APatch.bat").read_bytes()
            # "ä" is 0x84 in the console's code page 437; "€" has no place
            # there, so the file goes by its short name.
            self.assertTrue(data.startswith(b'ApplyPPF.exe "\x84rger.bin" "'), data)
            self.assertTrue(data.endswith(b'.ppf"\r\n'), data)
            alias = data[len(b'ApplyPPF.exe "\x84rger.bin" "'):-3].decode("ascii")
            self.assertIn("~", alias)
            self.assertEqual(alias, alias.lower())
            self.assertEqual(run["argv"], ["\u00e4rger.bin", alias])
            self.assertEqual(w.text(TEXT3), f'ApplyPPF.exe "\u00e4rger.bin" "{alias}"')

    def test_german_console_code_page(self):
        image, patch = "\u00d8re.bin", "gr\u00fc\u00df.ppf"   # "Øre", "grüß"
        with qm.Session(files={image: b"x", patch: b"x"}, locale="de_DE",
                        name="patch-oem-de") as s:
            s.install(RECORDER, "ApplyPPF.exe")
            w = Wizard(s)
            self.assertEqual(w.d.locale()[3], 850)
            w.select(FILE1, image)
            w.select(FILE2, patch)
            w.press(PATCH)
            [run] = wait_runs(s, 1)
            self.assertEqual((s.workdir / "APatch.bat").read_bytes(),
                             b'ApplyPPF.exe "\x9bre.bin" "gr\x81\xe1.ppf"\r\n')
            self.assertEqual(run["argv"], ["\u00f8re.bin", "gr\u00fc\u00df.ppf"])


if __name__ == "__main__":
    unittest.main()
