"""The whole kit as a user meets it: the release zip unpacked beside images
and patches, the wizard and our own ApplyPPF.exe patching the image on disk,
names that need code-page and quoting care, the tool kept beside the wizard
instead of in the image folder, the key in the tool's window that mends the
CD sectors the patch left stale, the kit's MakePPF.exe making a patch the
kit's ApplyPPF.exe applies, and the kit's programs stripped while the build
keeps them whole."""

import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

import pefile

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "scripts"))
import make_demo  # noqa: E402
import qmharness as qm  # noqa: E402
from wizard import *  # noqa: E402,F401,F403

RELEASE = qm.win32_dir() / "Quillmend-1.00.zip"
PROGRAMS = ["ApplyPPF.exe", "MakePPF.exe", "Quillmend.exe"]
STRIP = "i686-w64-mingw32-strip"
OBJDUMP = "i686-w64-mingw32-objdump"


def debug_sections(path: Path) -> list:
    """Names of the program's debug sections (objdump resolves the long names
    that PE keeps in its string table)."""
    r = subprocess.run([OBJDUMP, "-h", str(path)], capture_output=True, text=True, check=True)
    names = [line.split()[1] for line in r.stdout.splitlines()
             if line.strip()[:1].isdigit() and len(line.split()) > 1]
    return [n for n in names if n.startswith(".debug")]


def debug_bytes(path: Path) -> int:
    """How many bytes the program's debug sections hold (objdump's sizes)."""
    r = subprocess.run([OBJDUMP, "-h", str(path)], capture_output=True, text=True, check=True)
    return sum(int(line.split()[2], 16) for line in r.stdout.splitlines()
               if line.strip()[:1].isdigit() and len(line.split()) > 2
               and line.split()[1].startswith(".debug"))


def without_stamp(data: bytes) -> bytes:
    """The program with its PE time stamp and checksum zeroed: strip sets both
    anew each time it writes a file."""
    out = bytearray(data)
    pe = int.from_bytes(out[0x3C:0x40], "little")
    out[pe + 8:pe + 12] = bytes(4)      # COFF header: TimeDateStamp
    out[pe + 88:pe + 92] = bytes(4)     # optional header: CheckSum
    return bytes(out)


def stripped(path: Path) -> bytes:
    """What the kit's strip makes of a program of the build."""
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / path.name
        subprocess.run([STRIP, "-o", str(out), str(path)], check=True)
        return without_stamp(out.read_bytes())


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


def close_tool_console(w, s, console):
    """Presses SPACE in the tool's console until the batch ends: on a busy
    machine the key can still come before the tool asks for one, and the tool
    flushes such a key away."""
    for _ in range(10):
        if not batch_running(s):
            return
        w.d.activate(console)
        w.d.key("SPACE")
        try:
            wait_batch_done(s, timeout=3)
            return
        except TimeoutError:
            pass
    wait_batch_done(s)


def read_ppf3(patch: bytes) -> dict:
    """A PPF 3.0 patch read from the format's layout alone: "PPF30", encoding
    2, a 50-byte description, image type, block check flag, undo flag, a zero
    byte, the 1024-byte block when checked, then records of an 8-byte
    little-endian offset, a length byte, the new bytes and (with undo data) as
    many original bytes; no FILE_ID.DIZ."""
    assert patch[:5] == b"PPF30" and patch[5] == 2, patch[:6]
    image_type, block_check, undo, zero = patch[56:60]
    assert block_check in (0, 1) and undo in (0, 1) and zero == 0
    at = 60 + (1024 if block_check else 0)
    records = []
    while at < len(patch):
        offset = int.from_bytes(patch[at:at + 8], "little")
        length = patch[at + 8]
        new = patch[at + 9:at + 9 + length]
        old = patch[at + 9 + length:at + 9 + 2 * length] if undo else b""
        assert 1 <= length and len(new) == length and len(old) == (length if undo else 0)
        records.append((offset, new, old))
        at += 9 + length * (2 if undo else 1)
    return {"description": patch[6:56], "type": image_type, "block": patch[60:1084] if block_check else None,
            "undo": bool(undo), "records": records}


class Kit(unittest.TestCase):
    def test_release_zip_patches_the_demo_image(self):
        self.assertTrue(RELEASE.is_file(), f"{RELEASE} is missing: build the release target")
        with zipfile.ZipFile(RELEASE) as z:
            self.assertEqual(sorted(z.namelist()), PROGRAMS + ["Quillmend.nfo"])
            nfo = z.read("Quillmend.nfo")
        self.assertIn(b"-u [-f] IMAGE PATCH", nfo)
        self.assertIn(b"MakePPF [-d TEXT] [-z FILE] [-n] [-x] [-g] [-e] ORIGINAL MODIFIED PATCH", nfo)
        self.assertIn(b"\r\n", nfo)

        image, patch, patched = demo()
        other, _, _ = demo()
        files = {"demo.bin": image, "demo.ppf": patch, "untouched.bin": other}
        with qm.Session(files=files, name="kit-release") as s:
            with zipfile.ZipFile(RELEASE) as z:
                z.extractall(s.workdir)
            self.assertEqual(without_stamp((s.workdir / "Quillmend.exe").read_bytes()),
                             stripped(s.exe("Quillmend.exe")))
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

    def test_zip_carries_stripped_programs_the_build_keeps_them_whole(self):
        with zipfile.ZipFile(RELEASE) as z, tempfile.TemporaryDirectory() as tmp:
            z.extractall(tmp)
            for name in PROGRAMS:
                with self.subTest(program=name):
                    kit = Path(tmp) / name
                    build = qm.win32_dir() / name
                    self.assertEqual(debug_sections(kit), [])
                    self.assertNotEqual(debug_sections(build), [],
                                        f"{build} has lost its debug sections")
                    self.assertEqual(without_stamp(kit.read_bytes()), stripped(build))
                    # The kit leaves out at least what the build's debug sections hold.
                    self.assertLessEqual(kit.stat().st_size,
                                         build.stat().st_size - debug_bytes(build))

    def test_kit_patch_maker_makes_what_the_kit_tool_applies(self):
        image, _, _ = demo()
        modified = bytearray(image)
        modified[0x9400:0x9410] = b"made by MakePPF!"
        modified[-3:] = b"end"
        files = {"Spiel \u00e4.bin": image, "Spiel neu.bin": bytes(modified)}
        with qm.Session(files=files, name="kit-makeppf") as s:
            with zipfile.ZipFile(RELEASE) as z:
                z.extractall(s.workdir)
            made = s.wine("MakePPF.exe", "-d", "Kit \u00e4", "Spiel \u00e4.bin", "Spiel neu.bin",
                          "Fix.ppf", check=False)
            self.assertEqual(made.returncode, 0, made.stdout)
            self.assertIn(b"written: 2 records", made.stdout)
            # The patch as the format describes it, read without our library.
            ppf = read_ppf3((s.workdir / "Fix.ppf").read_bytes())
            self.assertEqual(ppf["description"], b"Kit \x84" + b" " * 45)  # \u00e4 in code page 437
            self.assertEqual((ppf["type"], ppf["undo"]), (0, True))
            self.assertEqual(ppf["block"], image[0x9320:0x9320 + 1024])
            rebuilt = bytearray(image)
            end = 0
            for offset, new, old in ppf["records"]:
                self.assertGreaterEqual(offset, end, "records out of order or overlapping")
                self.assertEqual(old, image[offset:offset + len(old)])
                rebuilt[offset:offset + len(new)] = new
                end = offset + len(new)
            self.assertEqual(bytes(rebuilt), bytes(modified))
            shutil.copy(s.workdir / "Spiel \u00e4.bin", s.workdir / "work.bin")
            applied = s.wine("ApplyPPF.exe", "work.bin", "Fix.ppf", check=False)
            self.assertEqual(applied.returncode, 0, applied.stdout)
            self.assertIn("Description: Kit \u00e4".encode(), applied.stdout)
            self.assertEqual((s.workdir / "work.bin").read_bytes(), bytes(modified))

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
                    close_tool_console(w, s, console)
                    # The console outlives the batch a little; the next case's
                    # key must not go to this one.
                    w.d.wait_gone(console)
            self.assertFalse((s.workdir / "ApplyPPF.exe").exists())


if __name__ == "__main__":
    unittest.main()
