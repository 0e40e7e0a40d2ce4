"""Takes the README's screenshots with the harness: the wizard in the demo
folder with a choice made, the Info window, and the tool's window after a
patch. Writes docs/wizard.png, docs/info.png and docs/console.png.

    /usr/bin/python3 tests/e2e/shoot.py      (or scripts/screenshots.sh)
"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "scripts"))
import make_demo  # noqa: E402
import qmharness as qm  # noqa: E402
from wizard import *  # noqa: E402,F401,F403

from PIL import Image  # noqa: E402

DOCS = qm.REPO / "docs"


def crop_window(session, hwnd, out):
    shot = session.dir / "screen.png"
    session.screenshot(shot)
    r = session.driver.rect(hwnd)  # a top-level window's rectangle is on the screen
    with Image.open(shot) as im:
        im.crop((r.x, r.y, r.x + r.w, r.y + r.h)).save(out, optimize=True)
    print(f"wrote {out}")


def main():
    image = make_demo.make_image()
    patch, patched = make_demo.make_patch(image)
    files = {make_demo.IMAGE_NAME: image, make_demo.PATCH_NAME: patch}
    with qm.Session(files=files, name="screenshots") as s:
        s.install(s.exe("ApplyPPF.exe"))
        w = Wizard(s)
        d = w.d
        w.select(FILE1, make_demo.IMAGE_NAME)
        w.select(FILE2, make_demo.PATCH_NAME)
        d.activate(w.form)
        d.sleep(300)
        crop_window(s, w.form, DOCS / "wizard.png")

        w.press(INFO)
        form2 = d.wait_window(FORM2_CLASS, FORM2_TITLE)
        d.sleep(300)
        crop_window(s, form2, DOCS / "info.png")
        d.click(d.child(form2, OK))
        d.wait_gone(form2)

        w.press(PATCH)
        qm.wait_until(lambda: (s.workdir / make_demo.IMAGE_NAME).read_bytes() == patched,
                      timeout=60, message="the demo image was not patched")
        console = d.wait_window("WineConsoleClass", "-")
        d.sleep(500)
        crop_window(s, console, DOCS / "console.png")


if __name__ == "__main__":
    main()
