#!/usr/bin/env python3
"""Makes the demo folder: a small CD image and a PPF 3.0 patch that fits it.

    make_demo.py OUTDIR [ApplyPPF.exe]

Everything is generated here, deterministically; nothing is downloaded. The
module is also imported by the end-to-end tests, which need the image, the
patch and the image the patch must produce.
"""
import os
import shutil
import struct
import sys

IMAGE_NAME = "demo.bin"
PATCH_NAME = "demo.ppf"
IMAGE_SIZE = 2352 * 32          # 32 raw CD sectors, well past the check block
CHECK_OFFSET = 0x9320           # where a BIN image's validation block starts


def make_image(size=IMAGE_SIZE):
    """A recognisable, non-repeating image: each sector carries its number."""
    out = bytearray(size)
    x = 0x2545F491
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out[i] = (x >> 16) & 0xFF
    for sector in range(size // 2352):
        out[sector * 2352:sector * 2352 + 12] = b"\x00" + b"\xff" * 10 + b"\x00"
        out[sector * 2352 + 12:sector * 2352 + 16] = struct.pack("<I", sector)
    return bytes(out)


def records_for(size=IMAGE_SIZE):
    """(offset, new bytes) pairs: scattered changes and one run of adjacent records."""
    recs = []
    for k, off in enumerate(range(0x100, size - 300, 5000)):
        recs.append((off, bytes(((k * 7 + j) & 0xFF) for j in range(1 + k % 200))))
    run_start = size // 2 + 17
    for k in range(3):
        recs.append((run_start + k * 250, bytes([0xA0 + k]) * 250))
    return recs


def make_patch(image, description=b"Quillmend demo patch"):
    """A PPF 3.0 patch (BIN, block check, undo data) and the image it produces."""
    header = bytearray(b"PPF30" + b"\x02")
    header += description.ljust(50, b" ")[:50]
    header += bytes([0, 1, 1, 0])     # image type BIN, block check, undo data, unused
    header += image[CHECK_OFFSET:CHECK_OFFSET + 1024]
    patched = bytearray(image)
    body = bytearray()
    for off, data in records_for(len(image)):
        body += struct.pack("<QB", off, len(data)) + data + image[off:off + len(data)]
        patched[off:off + len(data)] = data
    return bytes(header + body), bytes(patched)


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
