"""The whole kit as a user meets it: the release zip unpacked beside images
and patches, the wizard and our own ApplyPPF.exe patching the image on disk,
names that need code-page and quoting care, the tool kept beside the
wizard instead of in the image folder, and the key in the tool's window that
mends the CD sectors the patch left stale."""

import sys
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "scripts"))
import make_demo  # noqa: E402
import qmharness as qm  # noqa: E402
from wizard import *  # noqa: E402,F401,F403

RELEASE = qm.win32_dir() / "Quillmend-1.00.zip"


def demo(description=b"Quillmend demo patch"):
    image = make_demo.make_image()
    patch, patched = make_demo.make_patch(image, description)
    return image, patch, patched


def wait_patched(path, expected):
    """Waits until the tool has patched the image and is done with it: it
    removes its journal beside the image after reporting, just before it asks
    for a key (a key pressed earlier is flushed away with the console input)."""
    journal = path.with_name(path.name + ".applyppf-journal")
    qm.wait_until(lambda: path.read_bytes() == expected and not journal.exists(), timeout=60,
                  message=f"{path.name} did not become the patched image")


class Kit(unittest.TestCase):
    def test_release_zip_patches_the_demo_image(self):
        self.assertTrue(RELEASE.is_file(), f"{RELEASE} is missing: build the release target")
        with zipfile.ZipFile(RELEASE) as z:
            self.assertEqual(sorted(z.namelist()),
                             ["ApplyPPF.exe", "Quillmend.exe", "Quillmend.nfo"])
            nfo = z.read("Quillmend.nfo")
        self.assertIn(b"-u [-f] IMAGE PATCH", nfo)
        self.assertIn(b"\r\n", nfo)

        image, patch, patched = demo()
        other, _, _ = demo()
        files = {"demo.bin": image, "demo.ppf": patch, "untouched.bin": other}
        with qm.Session(files=files, name="kit-release") as s:
            with zipfile.ZipFile(RELEASE) as z:
                z.extractall(s.workdir)
            self.assertEqual((s.workdir / "Quillmend.exe").read_bytes(),
                             s.exe("Quillmend.exe").read_bytes())
            w = Wizard(s, program=s.workdir / "Quillmend.exe")
            self.assertEqual(w.items(FILE1), ["demo.bin", "untouched.bin"])
            w.select(FILE1, "demo.bin")
            w.select(FILE2, "demo.ppf")
            w.press(PATCH)
            wait_patched(s.workdir / "demo.bin", patched)
            self.assertEqual((s.workdir / "untouched.bin").read_bytes(), other)

            # The tool now waits for a key in its window; the wizard answers
            # meanwhile.
            console = w.d.wait_window("WineConsoleClass", "-")
            self.assertTrue(batch_running(s))
            w.select(FILE1, "untouched.bin")
            self.assertEqual(w.text(TEXT1), "untouched.bin")
            # A key closes the tool's window and ends the batch.
            w.d.activate(console)
            w.d.key("SPACE")
            wait_batch_done(s)
            w.d.wait_gone(console)
            self.assertTrue(w.proc.is_running())

    def test_named_key_mends_the_stale_sectors(self):
        image, patch, patched = demo()
        mended = make_demo.mend(image, patched)
        self.assertNotEqual(mended, patched)
        with qm.Session(files={"demo.bin": image, "demo.ppf": patch}, name="kit-mend") as s:
            s.install(s.exe("ApplyPPF.exe"))
            w = Wizard(s)
            w.select(FILE1, "demo.bin")
            w.select(FILE2, "demo.ppf")
            w.press(PATCH)
            wait_patched(s.workdir / "demo.bin", patched)
            # The tool's last line offers the mend; M does what -e would have.
            console = w.d.wait_window("WineConsoleClass", "-")
            self.assertTrue(batch_running(s))
            w.d.activate(console)
            w.d.key("M")
            wait_patched(s.workdir / "demo.bin", mended)
            # Then it waits for a key to close, as always.
            qm.wait_until(lambda: batch_running(s), timeout=5, message="the tool ended early")
            w.d.activate(console)
            w.d.key("SPACE")
            wait_batch_done(s)
            w.d.wait_gone(console)
            self.assertEqual((s.workdir / "demo.bin").read_bytes(), mended)

    def test_names_needing_care_with_the_tool_beside_the_wizard(self):
        image, patch, patched = demo()
        cases = [("My Game & 100% (\u00e4).BIN", "Fix & 50% \u00e4!.PPF"),
                 ("a^b %PATH% c.bin", "x(1).ppf")]
        files = {}
        for name_image, name_patch in cases:
            files[name_image] = image
            files[name_patch] = patch
        with qm.Session(files=files, name="kit-names") as s:
            prog = s.dir / "prog"
            prog.mkdir()
            for exe in ("Quillmend.exe", "ApplyPPF.exe"):
                (prog / exe).write_bytes(s.exe(exe).read_bytes())
            w = Wizard(s, program=prog / "Quillmend.exe")
            for name_image, name_patch in cases:
                with self.subTest(image=name_image):
                    w.select(FILE1, name_image)
                    w.select(FILE2, name_patch)
                    w.press(PATCH)
                    wait_patched(s.workdir / name_image, patched)
                    # End the tool's wait for a key so the next press can run.
                    console = w.d.wait_window("WineConsoleClass", "-")
                    w.d.activate(console)
                    w.d.key("SPACE")
                    wait_batch_done(s)
            self.assertFalse((s.workdir / "ApplyPPF.exe").exists())


if __name__ == "__main__":
    unittest.main()
