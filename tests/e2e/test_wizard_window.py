"""The wizard window as it opens: place and size of the window and of every
control at 96 and 120 DPI, texts, states, colours, the banner's pixels,
focus, tab order, and keys that must press nothing."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qmharness as qm  # noqa: E402
from wizard import *  # noqa: E402,F401,F403

BANNER = qm.REPO / "resources" / "banner.gif"
FILES = {"game.bin": b"x", "fix.ppf": b"x"}


def icon_digest():
    """(64, 64, FNV-1a of B, G, R top row first) of the icon image in the resources."""
    data = (qm.REPO / "resources" / "icon.dib").read_bytes()
    palette = [data[40 + 4 * i:40 + 4 * i + 3] for i in range(256)]
    pixels = data[40 + 1024:40 + 1024 + 4096]
    digest = 2166136261
    for row in range(63, -1, -1):  # stored bottom-up
        for index in pixels[row * 64:(row + 1) * 64]:
            for byte in palette[index]:
                digest = ((digest ^ byte) * 16777619) & 0xFFFFFFFF
    return 64, 64, digest


def px(twips, dpi):
    return qm.twips_to_pixels(twips, dpi)


class WizardWindow(unittest.TestCase):
    def check_geometry(self, w, dpi):
        d = w.d
        left, top, width, height = FORM1_CLIENT
        self.assertEqual(d.client(w.form), (px(left, dpi), px(top, dpi), px(width, dpi),
                                            px(height, dpi)))
        for ctrl_id, parent, x, y, cw, ch in FORM1_LAYOUT:
            with self.subTest(control=ctrl_id, dpi=dpi):
                h = w[ctrl_id]
                self.assertEqual(d.parent(h), w[parent] if parent else w.form)
                self.assertEqual(d.rect(h), (px(x, dpi), px(y, dpi), px(cw, dpi), px(ch, dpi)))

    def test_layout_texts_states_and_pixels_at_96_dpi(self):
        with qm.Session(files=FILES, name="wizard-96") as s:
            w = Wizard(s)
            d = w.d
            self.check_geometry(w, 96)
            # At 96 DPI the pixel sizes are the layout's own.
            self.assertEqual(d.client(w.form), (227, 145, 321, 337))
            self.assertEqual(d.rect(w[PICTURE1]), (8, 8, 297, 120))
            self.assertEqual(d.rect_top(w[FILE1]), (16, 152, 129, 134))
            self.assertEqual(d.rect_top(w[FILE2]), (176, 152, 129, 134))
            self.assertEqual([d.rect(w[b]).x for b in (INFO, PATCH, EXIT)], [48, 136, 224])

            style, exstyle = d.style(w.form)
            self.assertTrue(style & WS_CAPTION and style & WS_SYSMENU)
            self.assertFalse(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX))
            self.assertTrue(exstyle & WS_EX_TOOLWINDOW)
            self.assertEqual(d.title(w.form), "Quillmend")
            # The window's icon is the application icon itself, at its own size.
            self.assertEqual(d.class_icon(w.form), icon_digest())

            expected = {
                FRAME1: ("Select *.bin image", True, True),
                FRAME2: ("Select *.ppf file", True, True),
                TEXT1: ("originalfile", False, True),
                TEXT2: ("ppf file", False, True),
                TEXT3: ("kompletter satz", False, True),
                PATCH: ("Patch", True, False),
                INFO: ("Info", True, True),
                EXIT: ("Exit", True, True),
            }
            for ctrl_id, (text, visible, enabled) in expected.items():
                with self.subTest(control=ctrl_id):
                    self.assertEqual(w.text(ctrl_id), text)
                    self.assertEqual(d.visible(w[ctrl_id]), visible)
                    self.assertEqual(w.enabled(ctrl_id), enabled)
            self.assertEqual(w.focused_id(), PICTURE1)
            self.assertEqual(d.cursor_at(227 + 150, 145 + 60), "arrow")  # over the banner

            ox, oy = 227, 145
            # The banner: the picture unscaled, its rightmost 3 columns cut off.
            banner = rgb_image(BANNER)
            region = (ox + 8, oy + 8, ox + 8 + 297, oy + 8 + 120)
            shot = s.screenshot_showing(s.dir / "wizard-96.png", region, banner.crop((0, 0, 297, 120)))
            shown = shot.crop(region)
            self.assertIsNone(qm.pixel_difference(shown, banner.crop((0, 0, 297, 120))))
            # The cut-off columns do not spill over the box's edge.
            spill = shot.crop((ox + 8 + 297, oy + 8, ox + 8 + 300, oy + 8 + 120))
            self.assertEqual(set(spill.getdata()), {(0, 0, 0)})
            # Black window background around the controls.
            for x, y in [(2, 2), (310, 130), (160, 200), (5, 330), (318, 300)]:
                self.assertEqual(shot.getpixel((ox + x, oy + y)), (0, 0, 0), (x, y))
            # Frame captions in light blue on black.
            for frame in (FRAME1, FRAME2):
                r = d.rect(w[frame])
                strip = shot.crop((ox + r.x, oy + r.y, ox + r.x + r.w, oy + r.y + 14))
                colours = set(strip.getdata())
                self.assertIn((128, 128, 255), colours)
                self.assertIn((0, 0, 0), colours)

            # Tab order while Patch is disabled, and back with Shift+Tab.
            d.activate(w.form)
            order = [w.tab() for _ in range(5)]
            self.assertEqual(order, [FILE1, FILE2, INFO, EXIT, PICTURE1])
            self.assertEqual(w.tab("shift"), EXIT)

            # Enter and Esc on the banner and on a list press nothing.
            for target in (PICTURE1, FILE1):
                while w.focused_id() != target:
                    w.tab()
                d.key("RETURN")
                d.key("ESCAPE")
            d.sleep(300)
            self.assertTrue(d.is_window(w.form))
            self.assertTrue(w.proc.is_running())
            self.assertFalse(d.find_window(FORM2_CLASS, FORM2_TITLE))
            self.assertFalse((s.workdir / "APatch.bat").exists())

    def test_layout_at_120_dpi_keeps_the_picture_unscaled(self):
        with qm.Session(files=FILES, dpi=120, name="wizard-120") as s:
            w = Wizard(s)
            self.check_geometry(w, 120)
            box = w.d.rect(w[PICTURE1])
            self.assertEqual((box.w, box.h), (371, 150))
            c = w.d.client(w.form)
            banner = rgb_image(BANNER)
            region = (c.x + box.x, c.y + box.y, c.x + box.x + 300, c.y + box.y + 120)
            shot = s.screenshot_showing(s.dir / "wizard-120.png", region, banner)
            shown = shot.crop(region)
            self.assertIsNone(qm.pixel_difference(shown, banner))
            # Beyond the picture the box shows its own background, not the picture.
            rest = shot.crop((c.x + box.x + 300, c.y + box.y, c.x + box.x + box.w,
                              c.y + box.y + box.h))
            self.assertEqual(len(set(rest.getdata())), 1)


if __name__ == "__main__":
    unittest.main()
