"""What the wizard's end-to-end tests share: control ids, the layout in
twips, and opening the wizard in a session."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qmharness as qm  # noqa: E402

FORM1_CLASS, FORM1_TITLE = "QuillmendForm1", "Quillmend"
FORM2_CLASS, FORM2_TITLE = "QuillmendForm2", "Info"

PICTURE1, FRAME1, FILE1, FRAME2, FILE2 = 101, 102, 103, 104, 105
TEXT1, TEXT2, TEXT3 = 106, 107, 108
PATCH, INFO, EXIT = 109, 110, 111
PICTURE2, CREDITS, LABEL, OK = 201, 202, 203, 204

# (id, parent id or 0, left, top, width, height) in twips, within the parent.
FORM1_LAYOUT = [
    (PICTURE1, 0, 120, 120, 4455, 1800),
    (FRAME1, 0, 120, 2040, 2175, 2415),
    (FILE1, FRAME1, 120, 240, 1935, 2010),
    (FRAME2, 0, 2520, 2040, 2175, 2415),
    (FILE2, FRAME2, 120, 240, 1935, 2010),
    (TEXT1, 0, 360, 240, 2655, 285),
    (TEXT2, 0, 3360, 240, 2655, 285),
    (TEXT3, 0, 360, 720, 5655, 285),
    (PATCH, 0, 2040, 4680, 735, 255),
    (INFO, 0, 720, 4680, 735, 255),
    (EXIT, 0, 3360, 4680, 735, 255),
]
FORM1_CLIENT = (3405, 2175, 4815, 5055)  # screen left, top; width, height

WS_CAPTION, WS_SYSMENU, WS_THICKFRAME = 0x00C00000, 0x00080000, 0x00040000
WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_EX_TOOLWINDOW = 0x00020000, 0x00010000, 0x00000080


class Wizard:
    """The running wizard of a session, with its controls by id."""

    def __init__(self, session, program=None, cwd=None, env=None, trace_processes=False):
        self.s = session
        self.d = session.driver
        self.proc = session.start(program or session.exe("Quillmend.exe"), cwd=cwd, env=env,
                                  trace_processes=trace_processes)
        self.form = self.d.wait_window(FORM1_CLASS, FORM1_TITLE)
        self.ids = {}

    def __getitem__(self, ctrl_id):
        if ctrl_id not in self.ids:
            self.ids[ctrl_id] = self.d.child(self.form, ctrl_id)
        return self.ids[ctrl_id]

    def text(self, ctrl_id):
        return self.d.text(self[ctrl_id])

    def enabled(self, ctrl_id):
        return self.d.enabled(self[ctrl_id])

    def items(self, list_id):
        return self.d.lb_items(self[list_id])

    def select(self, list_id, name):
        """Selects the entry `name` the way the list reports a user's choice."""
        index = self.items(list_id).index(name)
        self.d.lb_select(self[list_id], index)

    def click_banner(self):
        """A real mouse click on the banner. Successive clicks land on
        different spots, so that two of them never make a double-click."""
        r = self.d.client(self[PICTURE1])
        self._banner_clicks = getattr(self, "_banner_clicks", 0) + 1
        x = r.x + 20 + (self._banner_clicks * 40) % (r.w - 40)
        self.d.mouse_click(x, r.y + r.h // 2)

    def state(self):
        """(Text1, Text2, Patch enabled, File1 selection, File2 selection)."""
        return (self.text(TEXT1), self.text(TEXT2), self.enabled(PATCH),
                self.d.lb_sel(self[FILE1]), self.d.lb_sel(self[FILE2]))

    def focused_id(self):
        f = self.d.focus(self.form)
        return self.d.ctrl_id(f) if f else None

    def tab(self, *modifiers, window=None):
        """Tab (or Shift+Tab) and wait until the focus has moved; returns the
        id of the newly focused control."""
        window = window or self.form
        before = self.d.focus(window)
        self.d.key("TAB", *modifiers)
        try:
            qm.wait_until(lambda: self.d.focus(window) != before, timeout=10,
                          message="the focus did not move")
        except Exception:
            pass  # the caller's assertion names what went wrong
        f = self.d.focus(window)
        return self.d.ctrl_id(f) if f else None

    def press(self, button_id):
        self.d.click(self[button_id])


def rgb_image(path):
    """A picture file's pixels as an RGB image (PIL)."""
    from PIL import Image
    with Image.open(path) as im:
        return im.convert("RGB")


def batch_running(session):
    """True while a command interpreter runs in the session's prefix."""
    for pid in session.prefix_processes():
        try:
            if b"cmd.exe" in qm._cmdline(pid).lower():
                return True
        except OSError:
            pass
    return False


def wait_batch_done(session, timeout=30):
    qm.wait_until(lambda: not batch_running(session), timeout=timeout,
                  message="the batch process did not end")


class MessageBox:
    """A message box of the program: its caption, text and OK button."""

    def __init__(self, driver, timeout_ms=30000):
        self.d = driver
        self.hwnd = driver.wait_window("#32770", "Quillmend", timeout_ms)
        self.text = driver.text(driver.child(self.hwnd, 0xFFFF))

    def ok(self):
        self.d.click(self.d.child(self.hwnd, 1))
        self.d.wait_gone(self.hwnd)
