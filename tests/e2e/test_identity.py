"""The program's identity as the system reads it from Quillmend.exe: icon,
version resource, manifest, imports."""
import os
import re
import struct
import subprocess
import sys
import unittest

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WIN32_DIR = os.environ.get("QM_WIN32_DIR", os.path.join(ROOT, "build", "win32"))
EXE = os.path.join(WIN32_DIR, "Quillmend.exe")

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "ole32.dll",
               "oleaut32.dll", "advapi32.dll", "shell32.dll", "comctl32.dll"}


def resources(pe):
    """{(type, id_or_name): [(language, bytes)]}"""
    out = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in rtype.directory.entries:
            key = (rtype.id, entry.id if entry.id is not None else str(entry.name))
            for lang in entry.directory.entries:
                d = lang.data.struct
                out.setdefault(key, []).append(
                    (lang.id, pe.get_data(d.OffsetToData, d.Size)))
    return out


def version_blocks(data, pos=0, end=None):
    """Walks a VS_VERSIONINFO tree: yields (key, value bytes, value type, children)."""
    end = len(data) if end is None else end
    nodes = []
    while pos + 6 <= end:
        length, vlen, vtype = struct.unpack_from("<HHH", data, pos)
        if length == 0:
            break
        k = pos + 6
        key_end = k
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[k:key_end].decode("utf-16-le")
        v = (key_end + 2 + 3) & ~3
        vbytes = vlen * 2 if vtype == 1 else vlen
        value = data[v:v + vbytes]
        child_start = (v + vbytes + 3) & ~3
        children = version_blocks(data, child_start, pos + length)
        nodes.append((key, value, vtype, children))
        pos = (pos + length + 3) & ~3
    return nodes


class Imports(unittest.TestCase):
    def test_both_programs_import_only_system_dlls(self):
        for exe in ("Quillmend.exe", "ApplyPPF.exe"):
            with self.subTest(exe=exe):
                path = os.path.join(WIN32_DIR, exe)
                out = subprocess.run(["i686-w64-mingw32-objdump", "-p", path],
                                     capture_output=True, text=True, check=True).stdout
                dlls = {m.lower() for m in re.findall(r"DLL Name: (\S+)", out)}
                self.assertIn("kernel32.dll", dlls)
                self.assertLessEqual(dlls, SYSTEM_DLLS)


class Identity(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(EXE):
            raise AssertionError(EXE + " is missing: build the win32 preset first")
        cls.pe = pefile.PE(EXE)
        cls.res = resources(cls.pe)

    def test_is_a_32_bit_windows_gui_program(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, 0x14C)
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, 2)  # GUI

    def test_icon_group_1_holds_one_opaque_64x64_256_colour_image_30001(self):
        [(_, group)] = self.res[(RT_GROUP_ICON, 1)]
        self.assertEqual(len(self.res.get((RT_GROUP_ICON, 1))), 1)
        self.assertEqual([k for k in self.res if k[0] == RT_GROUP_ICON], [(RT_GROUP_ICON, 1)])
        reserved, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((reserved, kind, count, len(group)), (0, 1, 1, 20))
        w, h, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6)
        self.assertEqual((w, h, colours, planes, bits, size, icon_id),
                         (64, 64, 0, 1, 8, 5672, 30001))
        self.assertEqual([k for k in self.res if k[0] == RT_ICON], [(RT_ICON, 30001)])
        [(_, image)] = self.res[(RT_ICON, 30001)]
        self.assertEqual(len(image), 5672)
        hsize, bw, bh, bplanes, bbits = struct.unpack_from("<IiiHH", image)
        self.assertEqual((hsize, bw, bh, bplanes, bbits), (40, 64, 128, 1, 8))
        self.assertEqual(image[40 + 1024 + 4096:], bytes(512), "the mask must be empty")
        with open(os.path.join(ROOT, "resources", "icon.dib"), "rb") as f:
            self.assertEqual(image, f.read())

    def test_version_resource_field_by_field(self):
        [(lang, data)] = self.res[(RT_VERSION, 1)]
        self.assertEqual(lang, 0x0407)
        [(key, fixed, _, children)] = version_blocks(data)
        self.assertEqual(key, "VS_VERSION_INFO")
        (sig, _, fv_ms, fv_ls, pv_ms, pv_ls, mask, flags, os_, ftype, sub, _, _) = \
            struct.unpack("<13I", fixed)
        self.assertEqual(sig, 0xFEEF04BD)
        self.assertEqual((fv_ms, fv_ls, pv_ms, pv_ls), (0x00010000, 0, 0x00010000, 0))
        self.assertEqual((flags & mask, os_, ftype), (0, 0x4, 0x1))  # none, Win32, app
        self.assertEqual([c[0] for c in children], ["VarFileInfo", "StringFileInfo"],
                         "the translation comes before the string table")
        [(tkey, tvalue, _, _)] = children[0][3]
        self.assertEqual((tkey, struct.unpack("<HH", tvalue)), ("Translation", (0x0407, 1200)))
        [(table, _, _, strings)] = children[1][3]
        self.assertEqual(table, "040704B0")
        fields = [(k, v.decode("utf-16-le").rstrip("\0")) for k, v, _, _ in strings]
        names = [k for k, _ in fields]
        self.assertEqual(names, ["Comments", "CompanyName", "FileDescription", "LegalCopyright",
                                 "LegalTrademarks", "ProductName", "FileVersion",
                                 "ProductVersion", "InternalName", "OriginalFilename"])
        values = dict(fields)
        self.assertEqual(values["FileDescription"], "32bit interface for ApplyPPF.")
        self.assertEqual(values["ProductName"], "Quillmend")
        self.assertEqual(values["FileVersion"], "1.00")
        self.assertEqual(values["ProductVersion"], "1.00")
        self.assertEqual(values["InternalName"], "Quillmend")
        self.assertEqual(values["OriginalFilename"], "Quillmend.exe")
        self.assertIn("ApplyPPF.exe", values["Comments"])
        self.assertEqual(len(re.findall(r"[.!?](\s|$)", values["Comments"])), 2)
        for k in ("CompanyName", "LegalCopyright", "LegalTrademarks"):
            self.assertTrue(values[k].strip(), k)

    def test_manifest_runs_as_invoker_and_system_dpi_aware(self):
        [(_, manifest)] = self.res[(RT_MANIFEST, 1)]
        text = manifest.decode("utf-8")
        self.assertRegex(text, r'requestedExecutionLevel\s+level="asInvoker"')
        self.assertRegex(text, r"<dpiAware[^>]*>\s*true\s*</dpiAware>")


if __name__ == "__main__":
    unittest.main()
