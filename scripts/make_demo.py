#!/usr/bin/env python3
"""Makes the demo folder: a small raw CD image and a PPF 3.0 patch that fits it.

    make_demo.py OUTDIR [ApplyPPF.exe]

Everything is generated here, deterministically; nothing is downloaded. The
module is also imported by the end-to-end tests, which need the image, the
patch and the image the patch must produce (with and without mending).

The image is a raw Mode 2 image (2352-byte sectors, sync, header, subheader,
EDC and P/Q parity that match): sectors 0..23 Form 1, 24..31 Form 2, sector
28 a Form 2 sector without EDC, and sector 20 a "protected" Form 1 sector
whose EDC is deliberately wrong. The patch changes user data in several
sectors without recomputing their codes, so ApplyPPF reports stale sectors
and offers to mend them; one record carries a sector's correct codes itself.
"""
import os
import shutil
import struct
import sys

IMAGE_NAME = "demo.bin"
PATCH_NAME = "demo.ppf"
SECTOR = 2352
SECTORS = 32
IMAGE_SIZE = SECTOR * SECTORS   # well past the check block
CHECK_OFFSET = 0x9320           # where a BIN image's validation block starts
FORM2_FROM = 24
NO_EDC_SECTOR = 28
PROTECTED_SECTOR = 20
SYNC = b"\x00" + b"\xff" * 10 + b"\x00"


# --- CD sector codes (EDC: CRC-32 of (x^16+x^15+x^2+1)(x^16+x^2+x+1), bits
# least significant first; P/Q: Reed-Solomon parity over GF(2^8) with
# x^8+x^4+x^3+x^2+1) ---

def _edc_table():
    poly = 0xD8018001  # the product's low 32 coefficients, bit-reversed
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ (poly if c & 1 else 0)
        table.append(c)
    return table


_EDC = _edc_table()


def edc(data):
    crc = 0
    for b in data:
        crc = (crc >> 8) ^ _EDC[(crc ^ b) & 0xFF]
    return crc


def _times2(x):
    x <<= 1
    return x ^ 0x11D if x & 0x100 else x


_DIV3 = [0] * 256
for _y in range(256):
    _DIV3[_times2(_y) ^ _y] = _y


def _parity_pair(values):
    """The two parity bytes that make both syndromes of `values` + pair zero."""
    s0 = s1 = 0
    for c in values:
        s0 ^= c
        s1 = _times2(s1) ^ c
    s1 = _times2(_times2(s1))
    first = _DIV3[s0 ^ s1]
    return first, s0 ^ first


def kind(sector):
    if sector[:12] != SYNC:
        return None
    if sector[15] == 1:
        return "mode1"
    if sector[15] == 2:
        return "form2" if sector[18] & 0x20 else "form1"
    return None


def recompute(sector):
    """The sector with its EDC and parity recomputed (as ApplyPPF -e does)."""
    s = bytearray(sector)
    k = kind(s)
    if k is None:
        return bytes(s)
    if k == "form2":
        if s[2348:2352] != b"\0\0\0\0":
            s[2348:2352] = struct.pack("<I", edc(s[16:2348]))
        return bytes(s)
    if k == "mode1":
        s[2064:2068] = struct.pack("<I", edc(s[0:2064]))
    else:
        s[2072:2076] = struct.pack("<I", edc(s[16:2072]))
    code = bytearray(s[12:])
    if k == "form1":
        code[0:4] = b"\0\0\0\0"
    for m in range(86):
        p, q = _parity_pair([code[m + 86 * k] for k in range(24)])
        code[2064 + m], code[2150 + m] = p, q
    for m in range(52):
        start = (m >> 1) * 86 + (m & 1)
        p, q = _parity_pair([code[(start + 88 * k) % 2236] for k in range(43)])
        code[2236 + m], code[2288 + m] = p, q
    s[2076:] = code[2064:]
    return bytes(s)


def consistent(sector):
    return recompute(sector) == bytes(sector)


def _bcd(n):
    return (n // 10) * 16 + n % 10


def make_image(size=IMAGE_SIZE):
    """A raw Mode 2 image with recognisable, non-repeating user data."""
    data = bytearray(size)
    x = 0x2545F491
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        data[i] = (x >> 16) & 0xFF
    out = bytearray()
    for n in range(size // SECTOR):
        s = bytearray(data[n * SECTOR:(n + 1) * SECTOR])
        address = n + 150
        s[0:12] = SYNC
        s[12:16] = bytes([_bcd(address // 4500), _bcd(address // 75 % 60), _bcd(address % 75), 2])
        submode = 0x20 if n >= FORM2_FROM else 0x08
        s[16:24] = bytes([0, 0, submode, 0]) * 2
        if n >= FORM2_FROM:
            s[2348:2352] = b"\0\0\0\0" if n == NO_EDC_SECTOR else b"\1\0\0\0"
        else:
            s[2072:] = bytes(SECTOR - 2072)
        s = bytearray(recompute(s))
        if n == PROTECTED_SECTOR:
            s[2072] ^= 0xFF       # a deliberately wrong EDC
        out += s
    return bytes(out)


def records_for(image):
    """(offset, new bytes) pairs: changes in user data, a run of adjacent
    records, and one record that carries a sector's recomputed codes."""
    recs = []
    for k, n in enumerate((2, 5, 9, 13, PROTECTED_SECTOR, 26, NO_EDC_SECTOR)):
        recs.append((n * SECTOR + 24 + 40 * k, bytes(((k * 7 + j) & 0xFF) for j in range(1 + 30 * k))))
    run_start = 12 * SECTOR + 124
    for k in range(3):
        recs.append((run_start + k * 250, bytes([0xA0 + k]) * 250))
    # Sector 7 with new user data and its codes recomputed, straddling into
    # sector 8, whose first data bytes change too (its codes do not).
    seven = bytearray(image[7 * SECTOR:8 * SECTOR])
    seven[2000:2072] = b"Q" * 72
    seven = recompute(seven)
    eight = bytearray(image[8 * SECTOR:8 * SECTOR + 40])
    eight[24:40] = b"straddling bytes"
    recs.append((7 * SECTOR + 2000, seven[2000:] + bytes(eight)))
    return recs


def make_patch(image, description=b"Quillmend demo patch"):
    """A PPF 3.0 patch (BIN, block check, undo data) and the image it produces."""
    header = bytearray(b"PPF30" + b"\x02")
    header += description.ljust(50, b" ")[:50]
    header += bytes([0, 1, 1, 0])     # image type BIN, block check, undo data, unused
    header += image[CHECK_OFFSET:CHECK_OFFSET + 1024]
    patched = bytearray(image)
    body = bytearray()
    for off, data in records_for(image):
        for at in range(0, len(data), 255):
            part = data[at:at + 255]
            body += struct.pack("<QB", off + at, len(part)) + part + image[off + at:off + at + len(part)]
            patched[off + at:off + at + len(part)] = part
    return bytes(header + body), bytes(patched)


def mend(image, patched):
    """What mending leaves: every touched data sector that matched before the
    patch and does not after gets its codes recomputed; nothing else changes."""
    out = bytearray(patched)
    for n in range(len(image) // SECTOR):
        before = image[n * SECTOR:(n + 1) * SECTOR]
        after = patched[n * SECTOR:(n + 1) * SECTOR]
        if before != after and kind(before) and consistent(before) and \
                kind(after) == kind(before) and not consistent(after):
            out[n * SECTOR:(n + 1) * SECTOR] = recompute(after)
    return bytes(out)


def write_demo(outdir, tool=None):
    os.makedirs(outdir, exist_ok=True)
    image = make_image()
    patch, _ = make_patch(image)
    with open(os.path.join(outdir, IMAGE_NAME), "wb") as f:
        f.write(image)
    with open(os.path.join(outdir, PATCH_NAME), "wb") as f:
        f.write(patch)
    if tool:
        shutil.copyfile(tool, os.path.join(outdir, "ApplyPPF.exe"))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    write_demo(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)
