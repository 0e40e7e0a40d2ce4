"""The harness itself, against qmsample.exe: geometry, texts, list boxes,
clicks, pointer shapes, pixels, keys, the session options, the stand-in
programs, and that cleanup leaves nothing behind."""

import json
import os
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qmharness as qm  # noqa: E402

SAMPLE = qm.tools_dir() / "qmsample.exe"
ITEMS = ["Erster", "Zweiter \u00e4\u20ac", "Dritter Eintrag"]


def template_files_newer_than_marker():
    out = subprocess.run(["bash", str(qm.PREFIX_SH), "path"], capture_output=True, text=True,
                         check=True).stdout.strip()
    template = Path(out)
    marker = template / ".qm-template-complete"
    newer = subprocess.run(["find", str(template), "-newer", str(marker), "-not", "-type", "d"],
                           capture_output=True, text=True, check=True).stdout.split()
    return newer


class SampleWindowTest(unittest.TestCase):
    def test_driving_the_sample_and_cleaning_up(self):
        t0 = time.monotonic()
        files = {"a.bin": b"\x00\x01", "b.bin": b"", ".dot.bin": b"", "sub": None,
                 "sub/c.ppf": "PPF"}
        with qm.Session(files=files, hidden={"b.bin"}, name="selftest-sample") as s:
            app = s.start(SAMPLE)
            d = s.driver
            top = d.wait_window("QmSample", "Sample")
            to_window = time.monotonic() - t0
            qm.log(f"session start to window: {to_window:.2f} s")

            # The session's processes are found while it runs, so the check
            # after cleanup below can fail.
            running = s.prefix_processes()
            self.assertTrue(any(b"wineserver" in qm._cmdline(p) for p in running), running)
            xvfb_pid, session_dir, tmpdir = s.xvfb.pid, s.dir, s.tmpdir
            self.assertTrue(qm._alive(xvfb_pid))

            # Geometry: client area on screen, controls within parents.
            self.assertEqual(d.client(top), (100, 100, 400, 300))
            self.assertEqual(d.class_name(top), "QmSample")
            self.assertEqual(d.title(top), "Sample")
            go = d.child(top, 1001)
            label = d.child(top, 1002)
            frame = d.child(top, 1010)
            lb = d.child(top, 1003)
            edit = d.child(top, 1004)
            self.assertEqual(d.rect(go), (10, 10, 80, 25))
            self.assertEqual(d.text(go), "Go")
            self.assertEqual(d.class_name(go).lower(), "button")
            self.assertEqual(d.parent(lb), frame)
            self.assertEqual(d.parent(frame), top)
            self.assertEqual(d.rect(lb), (10, 10, 200, 100))
            self.assertEqual(d.rect_top(lb), (20, 60, 200, 100))
            self.assertEqual(d.client(frame)[:2], (110, 150))
            style, exstyle = d.style(lb)
            self.assertTrue(style & 0x10000000)  # WS_VISIBLE
            self.assertTrue(exstyle & 0x200)  # WS_EX_CLIENTEDGE
            self.assertTrue(d.enabled(go) and d.visible(go))
            self.assertEqual(d.pid(go), d.pid(top))
            with self.assertRaises(qm.DriverError):
                d.child(top, 4242)

            # Wide text across processes, list box selection and its notification.
            self.assertEqual(d.lb_items(lb), ITEMS)
            self.assertEqual(d.lb_sel(lb), -1)
            self.assertEqual(d.lb_select(lb, 1), 1)
            d.wait_text(label, ITEMS[1])
            self.assertEqual(d.lb_sel(lb), 1)

            d.click(go)
            d.wait_text(label, "clicked")

            # Pixels: the background and the painted square.
            self.assertEqual(d.pixel(101, 101), "2080C0")
            self.assertEqual(d.pixel(420, 320), "FF4000")

            # Pointer shapes, named inside the sample's own process.
            lab = d.client(label)
            self.assertEqual(d.cursor_at(lab.x + 20, lab.y + 5), "hand")
            fr = d.client(frame)
            self.assertEqual(d.cursor_at(fr.x + 5, fr.y + fr.h - 5), "cross")
            ed = d.client(edit)
            self.assertEqual(d.cursor_at(ed.x + 5, ed.y + 5), "ibeam")
            self.assertEqual(d.cursor_at(350, 300), "arrow")
            self.assertEqual(d.cursor_pos(), (350, 300))

            # Keyboard: typing, TAB navigation, SPACE on a button. BM_CLICK
            # left the focus on "Go"; a real click puts it into the edit box.
            d.activate(top)
            self.assertEqual(d.foreground(), top)
            self.assertEqual(d.focus(top), go)
            d.mouse_click(ed.x + 5, ed.y + 5)
            qm.wait_until(lambda: d.focus(top) == edit, 10, message="focus on the edit box")
            d.type("Gr\u00fc\u00dfe \u20ac")
            d.wait_text(edit, "Gr\u00fc\u00dfe \u20ac")
            d.key("HOME")
            d.key("DELETE")
            d.key("R", "shift")
            d.wait_text(edit, "Rr\u00fc\u00dfe \u20ac")
            d.key("TAB")
            qm.wait_until(lambda: d.focus(top) == go, 10, message="focus on Go after TAB")
            d.lb_select(lb, 0)
            d.wait_text(label, ITEMS[0])
            d.key("SPACE")
            d.wait_text(label, "clicked")

            # Real mouse input: a double click on an item, a click on the button.
            item = d.lb_item_rect(lb, 2)
            lbc = d.client(lb)
            d.mouse_double(lbc.x + item.x + 10, lbc.y + item.y + item.h // 2)
            d.wait_text(label, "double: " + ITEMS[2])
            self.assertEqual(d.lb_sel(lb), 2)
            d.click_at_center(go)
            d.wait_text(label, "clicked")

            # Fixture files as Windows sees them: hidden ones left out of "dir".
            listing = s.wine("cmd", "/c", "dir", "/b").stdout.decode("utf-8", "replace").split()
            self.assertEqual(sorted(listing), ["a.bin", "sub"])
            hidden = s.wine("cmd", "/c", "dir", "/b", "/a:h").stdout.decode().split()
            self.assertEqual(sorted(hidden), [".dot.bin", "b.bin"])
            self.assertEqual((s.workdir / "sub" / "c.ppf").read_bytes(), b"PPF")
            self.assertEqual(s.workdir_win, "C:\\work")

            shot = s.screenshot(s.dir / "screen.png")
            self.assertEqual(qm.png_size(shot), (1280, 1024))

            # Closing: the exit code is the number of clicks on "Go".
            d.post_close(top)
            d.wait_gone(top)
            self.assertEqual(app.wait(30), 3)
            self.assertFalse(app.is_running())
            self.assertFalse(d.is_window(top))

        self.assertFalse(qm._alive(xvfb_pid), "Xvfb still running")
        self.assertEqual(qm._processes_of(str(session_dir / "prefix"), str(tmpdir)), [])
        self.assertFalse(session_dir.exists())
        self.assertFalse(tmpdir.exists())
        self.assertEqual(template_files_newer_than_marker(), [])
        qm.log(f"sample scenario total: {time.monotonic() - t0:.2f} s")


class SessionOptionsTest(unittest.TestCase):
    def test_dpi_locale_urls_network_and_stand_ins(self):
        with qm.Session(dpi=120, locale="de_DE", url_log=True, no_network=True,
                        workdir="Spiel \u00e4", name="selftest-options") as s:
            d = s.driver
            self.assertEqual(d.metrics(), (1280, 1024, 120, 120))
            self.assertEqual(d.locale(), (0x0407, 0x0407, 1252, 850))
            self.assertEqual(qm.twips_to_pixels(1440, 120), 120)
            self.assertEqual(qm.twips_to_pixels(100, 96), 7)
            self.assertEqual(qm.twips_to_pixels(90, 96), 6)

            # Every Wine process of the session is outside our network namespace.
            own = os.readlink("/proc/self/ns/net")
            wine_pids = [p for p in s.prefix_processes() if b"wineserver" not in qm._cmdline(p)]
            self.assertTrue(wine_pids)
            for pid in wine_pids:
                self.assertNotEqual(os.readlink(f"/proc/{pid}/ns/net"), own, qm._cmdline(pid))

            # The URL recorder gets what url.dll hands on; the trace shows how
            # the handler was started.
            url = "http://example.invalid/pfad?x=1"
            opener = s.start("rundll32.exe", "url.dll,FileProtocolHandler", url,
                             trace_processes=True)
            self.assertEqual(opener.wait(60), 0)
            qm.wait_until(lambda: any("example.invalid/pfad?x=1" in u for u in s.urls()), 30,
                          message="URL in the recorder's log")
            created = opener.created_processes()
            self.assertTrue(any("winebrowser" in c and url in c for c in created), created)
            mail = "mailto:jemand@example.invalid"
            self.assertEqual(s.start("rundll32.exe", "url.dll,FileProtocolHandler", mail).wait(60), 0)
            qm.wait_until(lambda: mail in s.urls(), 30, message="mailto: in the recorder's log")

            # The stand-in for ApplyPPF.exe, started from a batch file as the
            # program does it, and the planted program.
            s.install(s.tool("recorder.exe"), "ApplyPPF.exe")
            (s.workdir / "APatch.bat").write_bytes(b'ApplyPPF.exe "Game (EU).bin" "x%%y.ppf"\r\n')
            batch = s.start("cmd.exe", "/c", "APatch.bat", env={"APPLYPPF_PAUSE": "nein"})
            self.assertEqual(batch.wait(60), 0)
            qm.wait_for_file(s.workdir / "recorder.log")
            (record,) = qm.read_json_lines(s.workdir / "recorder.log")
            self.assertEqual(record["argv"], ["Game (EU).bin", "x%y.ppf"])
            self.assertEqual(record["cwd"], "C:\\Spiel \u00e4")
            self.assertEqual(record["env_pause"], "nein")
            self.assertIn('"Game (EU).bin"', record["cmdline"])

            s.install(s.tool("planted.exe"), "planted.exe")
            self.assertEqual(s.start(s.workdir / "planted.exe", "eins").wait(60), 0)
            log_text = qm.wait_for_file(s.workdir / "PLANTED.log").read_text()
            self.assertTrue(log_text.startswith("planted ") and "eins" in log_text, log_text)


if __name__ == "__main__":
    qm.main()
