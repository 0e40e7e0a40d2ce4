"""ApplyPPF.exe's and MakePPF.exe's identity: the version resource the
system shows for them, and what --version, -V and --help print under Wine;
both from the one version of the top-level CMakeLists.txt."""
import re
import struct
import sys
import unittest
import zipfile
from pathlib import Path

import pefile

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qmharness as qm  # noqa: E402
from test_identity import resources, version_blocks  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent.parent
RT_VERSION = 16
TOOLS = ("ApplyPPF", "MakePPF")


def project_version():
    """(major, minor, patch, tweak) and the text the kit shows ("1.00")."""
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"project\(Quillmend VERSION (\d+)\.(\d+)\.(\d+)\.(\d+)", text)
    numbers = tuple(int(n) for n in found.groups())
    return numbers, f"{numbers[0]}.{numbers[1]:02d}"


def strings_of(tree):
    """The StringFileInfo values of a version resource, by key."""
    values = {}
    for key, value, vtype, children in tree:
        if vtype == 1 and value:
            values[key] = value.decode("utf-16-le").rstrip("\0")
        values.update(strings_of(children))
    return values


class VersionResource(unittest.TestCase):
    def test_both_tools_carry_the_projects_version(self):
        numbers, text = project_version()
        for tool in TOOLS:
            with self.subTest(tool=tool):
                pe = pefile.PE(str(qm.win32_dir() / f"{tool}.exe"), fast_load=False)
                found = resources(pe)[(RT_VERSION, 1)]
                self.assertEqual(len(found), 1)
                language, data = found[0]
                self.assertEqual(language, 0x0407)
                root = version_blocks(data)[0]
                self.assertEqual(root[0], "VS_VERSION_INFO")
                fixed = struct.unpack_from("<13I", root[1])
                self.assertEqual(fixed[0], 0xFEEF04BD)
                self.assertEqual((fixed[2] >> 16, fixed[2] & 0xFFFF, fixed[3] >> 16,
                                  fixed[3] & 0xFFFF), numbers)
                values = strings_of(root[3])
                self.assertEqual(values["FileVersion"], text)
                self.assertEqual(values["ProductVersion"], text)
                self.assertEqual(values["ProductName"], "Quillmend")
                self.assertEqual(values["OriginalFilename"], f"{tool}.exe")
                self.assertTrue(values["FileDescription"])


class VersionOption(unittest.TestCase):
    def test_version_and_help_options_of_the_kits_tools(self):
        _, text = project_version()
        with qm.Session(name="tool-version") as s:
            with zipfile.ZipFile(qm.win32_dir() / f"Quillmend-{text}.zip") as z:
                z.extractall(s.workdir)
            for tool in TOOLS:
                with self.subTest(tool=tool):
                    long = s.wine(f"{tool}.exe", "--version", check=False)
                    self.assertEqual(long.returncode, 0, long.stdout)
                    lines = long.stdout.decode().splitlines()
                    self.assertEqual(lines[0], f"{tool} (Quillmend) {text}")
                    self.assertEqual(len(lines), 2)
                    short = s.wine(f"{tool}.exe", "-V", check=False)
                    self.assertEqual((short.returncode, short.stdout), (0, long.stdout))
                    help_long = s.wine(f"{tool}.exe", "--help", check=False)
                    help_short = s.wine(f"{tool}.exe", "-h", check=False)
                    self.assertEqual(help_long.returncode, 0)
                    self.assertEqual(help_long.stdout, help_short.stdout)
                    self.assertIn(b"Usage:", help_long.stdout)


if __name__ == "__main__":
    unittest.main()
