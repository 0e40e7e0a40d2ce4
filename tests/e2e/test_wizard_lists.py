"""The two file lists and the Patch enabling rule in the running wizard:
filtering and order, recording a choice by mouse and by keyboard, the rule's
states, and the banner's refill."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qmharness as qm  # noqa: E402
from wizard import *  # noqa: E402,F401,F403

FIXTURE = {
    "Game.BIN": b"x", "alpha.bin": b"x", "zeta.Bin": b"x", "x.binx": b"x",
    "dir.bin": None, "dir.ppf": None, ".dot.ppf": b"x",
    "notes.txt": b"x", "Fix.PPF": b"x", "b.ppf": b"x", "patch.ppf.bak": b"x",
    "UPPER CASE (EU).PPF": b"x",
}
IMAGES = ["alpha.bin", "Game.BIN", "zeta.Bin"]
PATCHES = ["b.ppf", "Fix.PPF", "UPPER CASE (EU).PPF"]
INITIAL = ("originalfile", "ppf file")


class WizardLists(unittest.TestCase):
    def test_lists_show_only_ordinary_matching_files_sorted(self):
        files = dict(FIXTURE, **{"hidden.bin": b"x"})
        with qm.Session(files=files, hidden={"hidden.bin"}, name="lists-filter") as s:
            w = Wizard(s)
            self.assertEqual(w.items(FILE1), IMAGES)
            self.assertEqual(w.items(FILE2), PATCHES)
            # Setting the patterns at start is no selection.
            self.assertEqual(w.state(), INITIAL + (False, -1, -1))

            # A file copied in shows up only after a click on the banner.
            s.add_files({"new.bin": b"x", "Another.ppf": b"x"})
            (s.workdir / "zeta.Bin").unlink()
            w.d.sleep(200)
            self.assertEqual(w.items(FILE1), IMAGES)
            w.click_banner()
            qm.wait_until(lambda: w.items(FILE1) == ["alpha.bin", "Game.BIN", "new.bin"],
                          timeout=10, message="the banner did not refill the image list")
            self.assertEqual(w.items(FILE2), ["Another.ppf"] + PATCHES)

    def test_enabling_rule_through_its_states(self):
        with qm.Session(files=FIXTURE, name="lists-rule") as s:
            w = Wizard(s)
            w.select(FILE1, "Game.BIN")
            self.assertEqual(w.state(), ("game.bin", "ppf file", False, 1, -1))

            # Banner while only one is chosen: lists refilled, field kept, still disabled.
            w.click_banner()
            qm.wait_until(lambda: w.d.lb_sel(w[FILE1]) == -1, timeout=10,
                          message="the banner did not clear the selection")
            self.assertEqual(w.state(), ("game.bin", "ppf file", False, -1, -1))

            # A patch now is not enough: the image list lost its selection.
            w.select(FILE2, "UPPER CASE (EU).PPF")
            self.assertEqual(w.state(), ("game.bin", "upper case (eu).ppf", False, -1, 2))
            w.select(FILE1, "alpha.bin")
            self.assertEqual(w.state(), ("alpha.bin", "upper case (eu).ppf", True, 0, 2))

            # Once enabled, Patch stays enabled: another choice, and the banner.
            w.select(FILE1, "zeta.Bin")
            self.assertEqual(w.state(), ("zeta.bin", "upper case (eu).ppf", True, 2, 2))
            w.click_banner()
            qm.wait_until(lambda: w.d.lb_sel(w[FILE2]) == -1, timeout=10,
                          message="the banner did not clear the selection")
            self.assertEqual(w.state(), ("zeta.bin", "upper case (eu).ppf", True, -1, -1))
            self.assertEqual(w.text(TEXT3), "kompletter satz")
            for field in (TEXT1, TEXT2, TEXT3):
                self.assertFalse(w.d.visible(w[field]))

    def test_mouse_and_keyboard_choices_and_the_tab_order_with_patch(self):
        with qm.Session(files=FIXTURE, name="lists-input") as s:
            w = Wizard(s)
            d = w.d
            d.activate(w.form)
            # A real click on the second image.
            lb = w[FILE1]
            item = d.lb_item_rect(lb, 1)
            c = d.client(lb)
            d.mouse_click(c.x + item.x + 10, c.y + item.y + item.h // 2)
            d.wait_text(w[TEXT1], "game.bin")
            self.assertEqual(w.focused_id(), FILE1)
            # Arrow keys move the choice a step at a time, like clicks.
            d.key("DOWN")
            d.wait_text(w[TEXT1], "zeta.bin")
            d.key("UP")
            d.key("UP")
            d.wait_text(w[TEXT1], "alpha.bin")
            self.assertFalse(w.enabled(PATCH))
            # To the patch list; typing a letter selects by first letter.
            self.assertEqual(w.tab(), FILE2)
            d.key("F")
            d.wait_text(w[TEXT2], "fix.ppf")
            qm.wait_until(lambda: w.enabled(PATCH), timeout=10, message="Patch not enabled")
            # Patch now joins the tab order between the patch list and Info.
            self.assertEqual([w.tab() for _ in range(4)], [PATCH, INFO, EXIT, PICTURE1])
            self.assertEqual(w.tab("shift"), EXIT)
            self.assertEqual(w.tab("shift"), INFO)
            self.assertEqual(w.tab("shift"), PATCH)
            self.assertEqual(w.tab("shift"), FILE2)
            # Enter and Esc on a list press no button: no batch file appears.
            d.key("RETURN")
            d.key("ESCAPE")
            d.sleep(500)
            self.assertFalse((s.workdir / "APatch.bat").exists())
            self.assertTrue(w.proc.is_running())

    def test_unreadable_folder_is_reported_once_and_the_wizard_goes_on(self):
        with qm.Session(files=FIXTURE, name="lists-gone") as s:
            w = Wizard(s)
            w.select(FILE1, "Game.BIN")
            # The working folder disappears under the running wizard.
            for p in s.workdir.iterdir():
                p.rmdir() if p.is_dir() else p.unlink()
            s.workdir.rmdir()
            w.click_banner()
            box = MessageBox(w.d)
            self.assertTrue(box.text.strip(), "the system's own text")
            box.ok()
            w.d.sleep(1000)
            self.assertFalse(w.d.find_window("#32770", "Quillmend"), "reported only once")
            self.assertTrue(w.proc.is_running())
            # Lists, fields and Patch as they were.
            self.assertEqual(w.items(FILE1), IMAGES)
            self.assertEqual(w.state(), ("game.bin", "ppf file", False, 1, -1))

    def test_folder_without_images_or_patches(self):
        with qm.Session(files={"readme.txt": b"x", "disc.iso": b"x"}, name="lists-empty") as s:
            w = Wizard(s)
            self.assertEqual((w.items(FILE1), w.items(FILE2)), ([], []))
            w.d.activate(w.form)
            w.tab()  # to the image list
            w.d.key("DOWN")
            w.tab()
            w.d.key("DOWN")
            w.d.sleep(300)
            self.assertEqual(w.state(), INITIAL + (False, -1, -1))


if __name__ == "__main__":
    unittest.main()
