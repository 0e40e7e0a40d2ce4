"""The Info window: modal over the wizard, its layout, texts, focus and tab
order, the pointer over its links, the stored credits on every opening, and
the links handed to the system's URL handler."""

import re
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qmharness as qm  # noqa: E402
from wizard import *  # noqa: E402,F401,F403

LOGO = qm.REPO / "resources" / "logo.gif"
PLANTED = qm.Session.tool("planted.exe")
ADDRESS = "bugs@quillmend.example.org"
HOST = "quillmend.example.org"


def stored_credits():
    """The credits text as the source defines it (C string literals)."""
    header = (qm.REPO / "info" / "info_text.h").read_text()
    block = header[header.index("kCreditsText ="):]
    block = block[:block.index('";') + 1]
    return "".join(re.findall(r'L"((?:[^"\\]|\\.)*)"', block)).replace("\\r", "\r") \
        .replace("\\n", "\n")


class InfoWindow(unittest.TestCase):
    def open_info(self, w):
        w.press(INFO)
        form2 = w.d.wait_window(FORM2_CLASS, FORM2_TITLE)
        return form2, {i: w.d.child(form2, i) for i in (PICTURE2, CREDITS, LABEL, OK)}

    def test_modal_layout_texts_focus_and_reopening(self):
        with qm.Session(files={"a.bin": b"x", "a.ppf": b"x"}, name="info-window") as s:
            w = Wizard(s)
            d = w.d
            w.select(FILE1, "a.bin")
            form2, c = self.open_info(w)
            self.assertFalse(d.enabled(w.form))
            self.assertEqual(d.owner(form2), w.form)

            # Place and size at 96 DPI, and the centres of both client areas.
            self.assertEqual(d.client(form2), (249, 189, 276, 247))
            self.assertEqual(d.rect(c[PICTURE2]), (96, 8, 80, 64))
            self.assertEqual(d.rect(c[CREDITS]), (8, 80, 257, 113))
            self.assertEqual(d.rect(c[LABEL]), (8, 200, 257, 17))
            self.assertEqual(d.rect(c[OK]), (104, 224, 65, 17))
            f1, f2 = d.client(w.form), d.client(form2)
            self.assertLessEqual(abs((f1.x + f1.w / 2) - (f2.x + f2.w / 2)), 1)
            self.assertLessEqual(abs((f1.y + f1.h / 2) - (f2.y + f2.h / 2)), 1)
            style, exstyle = d.style(form2)
            self.assertFalse(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX))
            self.assertTrue(exstyle & WS_EX_TOOLWINDOW)

            self.assertEqual(d.text(c[CREDITS]), stored_credits())
            self.assertEqual(d.text(c[LABEL]), "Bugreport mail to: " + ADDRESS)
            self.assertEqual(d.text(c[OK]), "OK")
            self.assertEqual(d.ctrl_id(d.focus(form2)), CREDITS)

            # Pointers: cross-hair over the links only.
            def centre(h):
                r = d.client(h)
                return r.x + r.w // 2, r.y + r.h // 2
            self.assertEqual(d.cursor_at(*centre(c[LABEL])), "cross")
            self.assertEqual(d.cursor_at(*centre(c[PICTURE2])), "cross")
            self.assertEqual(d.cursor_at(f2.x + 20, f2.y + 30), "arrow")
            self.assertEqual(d.cursor_at(*centre(c[CREDITS])), "ibeam")

            # The logo unscaled, the mail line light blue on the black window.
            logo = rgb_image(LOGO)
            lx, ly = f2.x + 96, f2.y + 8
            shot = s.screenshot_showing(s.dir / "info.png", (lx, ly, lx + 80, ly + 64), logo)
            self.assertIsNone(qm.pixel_difference(shot.crop((lx, ly, lx + 80, ly + 64)), logo))
            label = set(shot.crop((f2.x + 8, f2.y + 200, f2.x + 265, f2.y + 217)).getdata())
            self.assertIn((128, 128, 255), label)
            self.assertIn((0, 0, 0), label)

            # Tab order: credits, logo, OK, credits (the label takes no focus).
            self.assertEqual([w.tab(window=form2) for _ in range(3)], [PICTURE2, OK, CREDITS])

            # While the Info window is open, the wizard takes no input: its
            # Exit button and its close button do nothing.
            ex = d.client(w[EXIT])
            d.mouse_click(ex.x + ex.w // 2, ex.y + ex.h // 2)
            win1 = d.rect(w.form)  # the window rectangle on the screen
            close_button = (win1.x + win1.w - 10, win1.y + (f1.y - win1.y) // 2)
            d.mouse_click(*close_button)
            d.sleep(500)
            self.assertTrue(w.proc.is_running())
            self.assertTrue(d.is_window(form2))

            # Enter starts a new line in the credits; Esc does not close.
            d.activate(form2)
            d.mouse_click(*centre(c[CREDITS]))
            d.key("END", "ctrl")
            d.type("typed by a user")
            d.key("RETURN")
            d.key("ESCAPE")
            qm.wait_until(lambda: d.text(c[CREDITS]).endswith("typed by a user\r\n"),
                          timeout=10, message="typing did not reach the credits box")
            self.assertTrue(d.is_window(form2))

            # OK unloads it; the wizard works again with its state.
            d.click(c[OK])
            d.wait_gone(form2)
            qm.wait_until(lambda: d.enabled(w.form), timeout=10, message="wizard still disabled")
            self.assertEqual(w.state(), ("a.bin", "ppf file", False, 0, -1))

            # Reopened, it shows the stored text again; closing it through its
            # title bar unloads it as OK does.
            form2, c = self.open_info(w)
            self.assertEqual(d.text(c[CREDITS]), stored_credits())
            d.syscommand_close(form2)
            d.wait_gone(form2)
            qm.wait_until(lambda: d.enabled(w.form), timeout=10, message="wizard still disabled")

            # The same spot of the wizard's title bar closes it now: the click
            # above was on the close button.
            d.activate(w.form)
            d.mouse_click(*close_button)
            self.assertEqual(w.proc.wait(30), 0)

    def test_links_reach_the_url_handler(self):
        with qm.Session(files={"a.bin": b"x"}, url_log=True, no_network=True,
                        name="info-links") as s:
            s.install(PLANTED, "rundll32.exe")
            s.install(PLANTED, "url.dll")
            w = Wizard(s, trace_processes=True)
            d = w.d
            form2, c = self.open_info(w)
            lr, pr = d.client(c[LABEL]), d.client(c[PICTURE2])
            mail = "mailto:" + ADDRESS
            home = "http://" + HOST

            d.mouse_click(lr.x + 60, lr.y + lr.h // 2)
            qm.wait_until(lambda: len(s.urls()) >= 1, timeout=30, message="no URL handed on")
            # A second, separate click (elsewhere, so it is no double-click).
            d.mouse_click(lr.x + 200, lr.y + lr.h // 2)
            qm.wait_until(lambda: len(s.urls()) >= 2, timeout=30, message="no second URL")
            self.assertEqual(s.urls(), [mail, mail])

            # A double-click on the logo is one click.
            d.mouse_double(pr.x + 40, pr.y + 32)
            qm.wait_until(lambda: len(s.urls()) >= 3, timeout=30, message="no homepage URL")
            d.sleep(2000)
            self.assertEqual(len(s.urls()), 3)
            self.assertTrue(s.urls()[2].rstrip("/").lower() == home, s.urls())
            self.assertTrue(d.is_window(form2))
            self.assertFalse(d.enabled(w.form))

            # What the handler was started with: the system's own rundll32,
            # the prefix, the URL directly after it, "Http" with a capital H
            # and no slash after the host.
            started = re.findall(r'CreateProcessInternalW app L"((?:[^"\\]|\\.)*)" '
                                 r'cmdline L"((?:[^"\\]|\\.)*)"', w.proc.output())
            ours = [(app, cmd) for app, cmd in started if "rundll32" in cmd.lower()]
            prefix = "rundll32.exe url.dll,FileProtocolHandler "
            self.assertEqual([cmd for _, cmd in ours][:3],
                             [prefix + mail, prefix + mail, prefix + "Http://" + HOST])
            for app, _ in ours[:3]:
                self.assertEqual(app.replace("\\\\", "\\").lower(),
                                 "c:\\windows\\system32\\rundll32.exe")
            self.assertFalse((s.workdir / "PLANTED.log").exists())


if __name__ == "__main__":
    unittest.main()
