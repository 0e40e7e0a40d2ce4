#!/usr/bin/python3
"""Generate Quillmend's artwork.

Writes into the output directory (default: the directory of this script):
  banner.gif      300x120 wizard banner
  logo.gif        80x64 makers' logo
  icon.dib        RT_ICON image data (64x64, 8 bpp, BITMAPINFOHEADER form)
  icon_group.bin  RT_GROUP_ICON directory pointing at icon id 30001
  icon.ico        the same icon as a plain .ico file
  icon.png        64x64 preview of the icon

Usage: /usr/bin/python3 resources/make_art.py [OUTDIR]

Everything is drawn with integer Pillow operations and a hand-written
GIF87a encoder, so the output is byte-for-byte identical on every run.
Needs python3-pil and the DejaVu fonts (scripts/install-deps.sh).
"""

import io
import os
import struct
import sys

try:
    from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont
except ImportError:
    sys.exit("make_art.py: Pillow is missing; run scripts/install-deps.sh "
             "(Debian package python3-pil)")

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
FONTS = {
    "bold": (os.path.join(FONT_DIR, "DejaVuSans-Bold.ttf"),
             "fonts-dejavu-core"),
    "cond": (os.path.join(FONT_DIR, "DejaVuSansCondensed-Bold.ttf"),
             "fonts-dejavu-extra"),
}

NAME = "QUILLMEND"
ICON_ID = 30001

# Pixel width of the banner that is actually shown; the app clips the rest.
BANNER_VISIBLE_W = 297

SS = 4  # supersampling factor for shapes and large lettering


def font_path(key):
    path, pkg = FONTS[key]
    if not os.path.isfile(path):
        sys.exit("make_art.py: font %s not found; install the Debian package "
                 "%s (scripts/install-deps.sh)" % (path, pkg))
    return path


# ---------------------------------------------------------------------------
# Small image helpers (all integer arithmetic, deterministic)

def solid(size, rgb):
    return Image.new("RGB", size, rgb)


def tint(mask, rgb):
    """RGB image whose colour is rgb scaled by the L mask."""
    return Image.merge("RGB", [mask.point(lambda v, c=c: v * c // 255)
                               for c in rgb])


def scale_mask(mask, factor):
    """Multiply an L mask by factor (0..1), rounding down."""
    n = int(factor * 256)
    return mask.point(lambda v: v * n >> 8)


def lerp(a, b, t):
    return a + (b - a) * t


def ramp(stops, t):
    """Piecewise-linear interpolation over [(pos, value), ...]."""
    if t <= stops[0][0]:
        return stops[0][1]
    for (p0, v0), (p1, v1) in zip(stops, stops[1:]):
        if t <= p1:
            return lerp(v0, v1, (t - p0) / (p1 - p0))
    return stops[-1][1]


def vertical_gradient(size, colour_at):
    """RGB image where row y has colour colour_at(y)."""
    w, h = size
    column = Image.new("RGB", (1, h))
    column.putdata([tuple(int(round(c)) for c in colour_at(y))
                    for y in range(h)])
    return column.resize((w, h), Image.NEAREST)


def shift(mask, dx, dy):
    """Translate an L mask, filling with 0."""
    out = Image.new("L", mask.size, 0)
    out.paste(mask, (dx, dy))
    return out


def text_mask(font_key, text, cap_px, width_px, tracking=0.0):
    """Render text as an anti-aliased L mask.

    The capitals are cap_px tall and the whole string width_px wide
    (the glyphs are stretched or squeezed horizontally to fit).
    tracking adds extra space between letters, in cap heights.
    Returns (mask, cap_top) where cap_top is the row of the cap line.
    """
    size = 400
    font = ImageFont.truetype(font_path(font_key), size)
    cap_t, cap_b = font.getbbox("I")[1], font.getbbox("I")[3]
    cap_h = cap_b - cap_t
    gap = int(round(tracking * cap_h))
    advances = [font.getlength(ch) for ch in text]
    total = int(sum(advances)) + gap * (len(text) - 1) + size
    big = Image.new("L", (total, size * 2), 0)
    d = ImageDraw.Draw(big)
    x = size // 2
    for ch, adv in zip(text, advances):
        d.text((x, size // 2), ch, font=font, fill=255)
        x += adv + gap
    box = big.getbbox()
    big = big.crop(box)
    sy = cap_px / cap_h
    h = int(round(big.height * sy))
    mask = big.resize((width_px, h), Image.LANCZOS)
    cap_top = int(round((size // 2 + cap_t - box[1]) * sy))
    return mask, cap_top


# ---------------------------------------------------------------------------
# Palette reduction

def to_indexed(img):
    """Reduce an RGB image to 256 colours.

    Returns (indices, palette): a flat list of one index per pixel and a
    list of 256 (r, g, b) tuples sorted dark to light, so black is entry 0.
    """
    q = img.quantize(colors=256, method=Image.Quantize.MEDIANCUT,
                     dither=Image.Dither.NONE)
    raw = q.getpalette()[:768]
    raw += [0] * (768 - len(raw))
    pal = [tuple(raw[i:i + 3]) for i in range(0, 768, 3)]
    order = sorted(range(256), key=lambda i: (sum(pal[i]), pal[i], i))
    remap = [0] * 256
    for new, old in enumerate(order):
        remap[old] = new
    indices = [remap[v] for v in q.getdata()]
    return indices, [pal[i] for i in order]


def indexed_to_rgb(indices, palette, size):
    img = Image.new("RGB", size)
    img.putdata([palette[i] for i in indices])
    return img


# ---------------------------------------------------------------------------
# GIF87a writer: one image, 256-entry global colour table, no extensions

def lzw_encode(indices, min_size=8):
    clear = 1 << min_size
    eoi = clear + 1
    out = bytearray()
    acc = 0
    nbits = 0
    state = {"size": min_size + 1, "next": eoi + 1}

    def emit(code):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += state["size"]
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
        if code == clear:
            state["size"] = min_size + 1
        elif state["next"] >= (1 << state["size"]) and state["size"] < 12:
            state["size"] += 1

    table = {}
    emit(clear)
    w = indices[0]
    for k in indices[1:]:
        key = (w << 8) | k
        code = table.get(key)
        if code is not None:
            w = code
            continue
        emit(w)
        if state["next"] < 4096:
            table[key] = state["next"]
            state["next"] += 1
        else:
            emit(clear)
            table.clear()
            state["next"] = eoi + 1
        w = k
    emit(w)
    emit(eoi)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def gif87a(size, indices, palette):
    w, h = size
    assert len(indices) == w * h and len(palette) == 256
    b = bytearray(b"GIF87a")
    # Logical screen: global table present, 8-bit colour resolution,
    # unsorted, 2^(7+1) = 256 entries; background index 0; square pixels.
    b += struct.pack("<HHBBB", w, h, 0xF7, 0, 0)
    for rgb in palette:
        b += bytes(rgb)
    # Image descriptor: full frame, no local table, not interlaced.
    b += struct.pack("<BHHHHB", 0x2C, 0, 0, w, h, 0)
    b.append(8)
    data = lzw_encode(indices, 8)
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        b.append(len(chunk))
        b += chunk
    b.append(0)
    b.append(0x3B)
    return bytes(b)


# ---------------------------------------------------------------------------
# Artwork

CHROME = [(0.00, 168), (0.28, 238), (0.46, 255), (0.50, 132),
          (0.70, 172), (1.00, 236)]


def chrome_letters(mask, cap_top, cap_h, outline=2, bevel=True):
    """Metallic lettering over transparent; returns (rgb, coverage mask)."""
    size = mask.size

    def colour(y):
        v = ramp(CHROME, (y - cap_top) / float(cap_h))
        return (v - 6, v - 3, v)

    face = vertical_gradient(size, colour)
    if bevel:
        hi = ImageChops.subtract(mask, shift(mask, 0, 1))
        lo = ImageChops.subtract(mask, shift(mask, 0, -1))
        face = ImageChops.add(face, tint(scale_mask(hi, 0.55),
                                         (255, 255, 255)))
        face = ImageChops.subtract(face, tint(scale_mask(lo, 0.45),
                                              (255, 255, 255)))
    rim = mask.filter(ImageFilter.MaxFilter(2 * outline + 1)) \
        if outline else mask
    rim = rim.filter(ImageFilter.GaussianBlur(0.6)) if outline else rim
    rim = ImageChops.lighter(rim, mask)
    out = Image.composite(face, solid(size, (44, 50, 64)), mask)
    return out, rim


def make_banner():
    W, H = 300, 120
    cap_h = 50
    text_w = 268
    mask, cap_top = text_mask("cond", NAME, cap_h, text_w, tracking=0.06)
    x0 = (BANNER_VISIBLE_W - text_w) // 2
    y0 = 30 - cap_top
    full = Image.new("L", (W, H), 0)
    full.paste(mask, (x0, y0))
    cap_top += y0

    img = solid((W, H), (0, 0, 0))

    # Faint deep-blue haze behind the lettering.
    haze = Image.new("L", (W, H), 0)
    ImageDraw.Draw(haze).ellipse((20, 22, BANNER_VISIBLE_W - 20, 92),
                                 fill=255)
    haze = haze.filter(ImageFilter.GaussianBlur(18))
    img = ImageChops.add(img, tint(scale_mask(haze, 0.35), (20, 50, 140)))

    # Blue stripe under the name, bright in the middle, fading at the ends.
    stripe_y = cap_top + cap_h + 14
    line = Image.new("L", (W, H), 0)
    ld = ImageDraw.Draw(line)
    for x in range(BANNER_VISIBLE_W):
        t = abs(x - (BANNER_VISIBLE_W - 1) / 2.0) / (BANNER_VISIBLE_W / 2.0)
        v = int(round(255 * max(0.0, 1.0 - t ** 1.6)))
        ld.point((x, stripe_y), fill=v)
        ld.point((x, stripe_y + 1), fill=v * 3 // 5)
    halo = line.filter(ImageFilter.GaussianBlur(2.5))
    img = ImageChops.add(img, tint(ImageChops.add(halo, halo), (30, 90, 255)))
    img = ImageChops.add(img, tint(line, (70, 150, 255)))
    core = line.point(lambda v: max(0, v - 150) * 2)
    img = ImageChops.add(img, tint(core, (200, 230, 255)))

    # Blue glow around the letters.
    glow = full.filter(ImageFilter.MaxFilter(5)).filter(
        ImageFilter.GaussianBlur(5))
    img = ImageChops.add(img, tint(scale_mask(glow, 0.85), (40, 110, 255)))

    letters, rim = chrome_letters(full, cap_top, cap_h, outline=1)
    img = Image.composite(solid((W, H), (26, 30, 40)), img, rim)
    img = Image.composite(letters, img, full)

    assert rim.getbbox()[2] <= BANNER_VISIBLE_W, rim.getbbox()
    return img


def make_logo():
    W, H = 80, 64
    S = SS
    big = solid((W * S, H * S), (0, 0, 0))

    # Grey plate with a bevelled edge.
    plate = Image.new("L", big.size, 0)
    ImageDraw.Draw(plate).rounded_rectangle(
        (3 * S, 3 * S, (W - 3) * S - 1, (H - 3) * S - 1), radius=9 * S,
        fill=255)
    inner = Image.new("L", big.size, 0)
    ImageDraw.Draw(inner).rounded_rectangle(
        (5 * S, 5 * S, (W - 5) * S - 1, (H - 5) * S - 1), radius=7 * S,
        fill=255)
    edge = vertical_gradient(big.size, lambda y: (
        (ramp([(0, 200), (0.5, 120), (1, 60)], y / float(H * S)),) * 3))
    body = vertical_gradient(big.size, lambda y: (
        (ramp([(0, 78), (0.55, 40), (1, 24)], y / float(H * S)),) * 3))
    big = Image.composite(edge, big, plate)
    big = Image.composite(body, big, inner)

    # Blue band across the lower half of the plate.
    band = Image.new("L", big.size, 0)
    ImageDraw.Draw(band).rectangle((5 * S, 45 * S, (W - 5) * S - 1, 47 * S),
                                   fill=255)
    band = ImageChops.multiply(band, inner)
    glow = band.filter(ImageFilter.GaussianBlur(3 * S))
    big = ImageChops.add(big, tint(ImageChops.multiply(
        ImageChops.add(glow, glow), inner), (20, 70, 200)))
    big = Image.composite(solid(big.size, (60, 140, 255)), big, band)

    img = big.resize((W, H), Image.LANCZOS)

    # White "QM" with a dark drop shadow.
    mask, cap_top = text_mask("bold", "QM", 26, 52, tracking=0.02)
    full = Image.new("L", (W, H), 0)
    full.paste(mask, ((W - 52) // 2, 12 - cap_top))
    shadow = shift(full, 1, 1).filter(ImageFilter.GaussianBlur(1))
    img = Image.composite(solid((W, H), (0, 0, 8)), img, shadow)
    img = Image.composite(solid((W, H), (255, 255, 255)), img, full)
    return img


def feather_polygon(cx, cy, length, width, angle_deg, steps=48):
    """Outline of a quill vane: a slender leaf shape along its shaft."""
    import math
    a = math.radians(angle_deg)
    ux, uy = math.cos(a), -math.sin(a)      # along the shaft, tip direction
    vx, vy = -uy, ux                        # across the shaft
    left, right = [], []
    for i in range(steps + 1):
        t = i / float(steps)                # 0 = base, 1 = tip
        s = (t - 0.5) * length
        prof = math.sin(math.pi * t ** 0.8) ** 0.9
        wl = width * prof * 1.00
        wr = width * prof * 0.70
        left.append((cx + ux * s + vx * wl, cy + uy * s + vy * wl))
        right.append((cx + ux * s - vx * wr, cy + uy * s - vy * wr))
    return left + right[::-1], (ux, uy), (vx, vy)


def make_icon():
    import math
    W, H = 64, 64
    S = 8
    BW, BH = W * S, H * S
    big = solid((BW, BH), (0, 0, 0))

    # Emblem: a blue disc with a silver rim.
    cx, cy, r = 32 * S, 25 * S, 23 * S
    rim = Image.new("L", (BW, BH), 0)
    ImageDraw.Draw(rim).ellipse((cx - r, cy - r, cx + r, cy + r), fill=255)
    disc = Image.new("L", (BW, BH), 0)
    r2 = r - int(2.2 * S)
    ImageDraw.Draw(disc).ellipse((cx - r2, cy - r2, cx + r2, cy + r2),
                                 fill=255)
    silver = vertical_gradient((BW, BH), lambda y: (
        (ramp([(0, 240), (0.5, 150), (1, 90)],
              (y - (cy - r)) / float(2 * r)),) * 3))
    big = Image.composite(silver, big, rim)

    # Radial blue: light near the upper left, deep at the edge.
    shade = Image.new("L", (BW, BH), 0)
    sd = ImageDraw.Draw(shade)
    hx, hy = cx - 7 * S, cy - 8 * S
    for i in range(64, 0, -1):
        rr = r2 * 1.5 * i / 64.0
        v = int(255 * (1 - i / 64.0) ** 1.2)
        sd.ellipse((hx - rr, hy - rr, hx + rr, hy + rr), fill=v)
    blue = Image.merge("RGB", [shade.point(lambda v: 10 + v * 80 // 255),
                               shade.point(lambda v: 40 + v * 140 // 255),
                               shade.point(lambda v: 120 + v * 135 // 255)])
    big = Image.composite(blue, big, disc)

    # The quill, lying diagonally across the disc.
    ang = 52
    poly, (ux, uy), (vx, vy) = feather_polygon(cx + 2 * S, cy - 2 * S,
                                               40 * S, 7.5 * S, ang)
    vane = Image.new("L", (BW, BH), 0)
    ImageDraw.Draw(vane).polygon(poly, fill=255)
    # Notches cut into the vane edges, as on a real feather.
    notch = ImageDraw.Draw(vane)
    for s, side, depth in ((0.10, 1, 4.5), (-0.08, -1, 3.5), (-0.22, 1, 4.0)):
        px = cx + 2 * S + ux * s * 40 * S
        py = cy - 2 * S + uy * s * 40 * S
        ex = px + vx * side * 9 * S
        ey = py + vy * side * 9 * S
        ix = px + vx * side * (9 - depth) * S - ux * 2.0 * S
        iy = py + vy * side * (9 - depth) * S - uy * 2.0 * S
        notch.polygon([(ex, ey), (ix, iy),
                       (ex - ux * 4 * S, ey - uy * 4 * S)], fill=0)
    vane_col = vertical_gradient((BW, BH), lambda y: (
        (ramp([(0, 255), (1, 200)], y / float(BH)),) * 2 +
        (255,)))
    shadow = shift(vane, int(1.2 * S), int(1.2 * S)).filter(
        ImageFilter.GaussianBlur(S))
    big = Image.composite(solid((BW, BH), (0, 10, 50)), big,
                          ImageChops.multiply(shadow, disc))
    big = Image.composite(vane_col, big, vane)

    # Shaft and nib.
    d = ImageDraw.Draw(big)
    bx, by = cx + 2 * S - ux * 20 * S, cy - 2 * S - uy * 20 * S
    tx, ty = cx + 2 * S + ux * 20 * S, cy - 2 * S + uy * 20 * S
    d.line([(bx, by), (tx, ty)], fill=(120, 130, 150), width=int(0.9 * S))
    nx, ny = bx - ux * 9 * S, by - uy * 9 * S
    nib = [(bx + vx * 1.6 * S, by + vy * 1.6 * S),
           (bx - vx * 1.6 * S, by - vy * 1.6 * S), (nx, ny)]
    d.polygon(nib, fill=(210, 170, 60))
    d.line([(bx, by), (bx - ux * 6 * S, by - uy * 6 * S)], fill=(60, 40, 0),
           width=int(0.5 * S))

    img = big.resize((W, H), Image.LANCZOS)

    # The name underneath, drawn at its final size so it stays crisp.
    font = ImageFont.truetype(font_path("cond"), 10)
    label = Image.new("L", (W, 16), 0)
    bb = font.getbbox(NAME)
    tw = bb[2] - bb[0]
    ImageDraw.Draw(label).text(((W - tw) // 2 - bb[0], 0), NAME, font=font,
                               fill=255)
    lb = label.getbbox()
    row = H - 1 - lb[3]
    full = Image.new("L", (W, H), 0)
    full.paste(label, (0, row))
    img = Image.composite(solid((W, H), (255, 255, 255)), img, full)
    return img


# ---------------------------------------------------------------------------
# Icon resources

def icon_dib(indices, palette):
    W = H = 64
    header = struct.pack("<IiiHHIIiiII", 40, W, 2 * H, 1, 8, 0,
                         W * H + H * 8, 0, 0, 0, 0)
    table = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    rows = [bytes(indices[y * W:(y + 1) * W]) for y in range(H)]
    xor = b"".join(reversed(rows))
    andmask = bytes(H * 8)          # 64 bits per row, already DWORD aligned
    return header + table + xor + andmask


def icon_group(dib_len):
    return struct.pack("<HHH", 0, 1, 1) + struct.pack(
        "<BBBBHHIH", 64, 64, 0, 0, 1, 8, dib_len, ICON_ID)


def icon_file(dib):
    return struct.pack("<HHH", 0, 1, 1) + struct.pack(
        "<BBBBHHII", 64, 64, 0, 0, 1, 8, len(dib), 22) + dib


# ---------------------------------------------------------------------------
# Checks on the written files

def check_gif(data, size, indices):
    w, h = size
    assert data[:6] == b"GIF87a", data[:6]
    sw, sh, packed, _bg, _aspect = struct.unpack("<HHBBB", data[6:13])
    assert (sw, sh) == size
    assert packed & 0x80 and packed & 0x07 == 7, hex(packed)
    pos = 13 + 768
    # Nothing (in particular no 0x21 extension) between table and image.
    assert data[pos] == 0x2C, hex(data[pos])
    _l, _t, iw, ih, ipacked = struct.unpack("<HHHHB", data[pos + 1:pos + 10])
    assert (iw, ih) == size and ipacked == 0, (iw, ih, ipacked)
    pos += 10
    assert data[pos] == 8
    pos += 1
    while data[pos]:
        pos += 1 + data[pos]
    pos += 1
    assert data[pos:] == b"\x3B", "trailing bytes after image"
    assert b"!" not in data[13 + 768:13 + 769]
    # Decode with an independent reader and compare every pixel.
    im = Image.open(io.BytesIO(data))
    assert im.size == size and im.mode == "P"
    assert not im.info.get("interlace") and "transparency" not in im.info
    assert list(im.getdata()) == indices, "LZW round trip mismatch"
    assert getattr(im, "n_frames", 1) == 1


def check_icon(dib, grp, ico):
    assert len(dib) == 5672, len(dib)
    f = struct.unpack("<IiiHHIIiiII", dib[:40])
    assert f == (40, 64, 128, 1, 8, 0, 4608, 0, 0, 0, 0), f
    assert dib[40 + 1024 + 4096:] == bytes(512), "AND mask not clear"
    assert len(grp) == 20
    assert struct.unpack("<HHH", grp[:6]) == (0, 1, 1)
    assert struct.unpack("<BBBBHHIH", grp[6:]) == (64, 64, 0, 0, 1, 8,
                                                   5672, ICON_ID)
    assert ico[22:] == dib and len(ico) == 22 + 5672
    im = Image.open(io.BytesIO(ico))
    assert im.size == (64, 64)


# ---------------------------------------------------------------------------

def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    outdir = argv[1] if len(argv) > 1 else os.path.dirname(
        os.path.abspath(__file__))
    os.makedirs(outdir, exist_ok=True)

    for name, art in (("banner.gif", make_banner()),
                      ("logo.gif", make_logo())):
        indices, palette = to_indexed(art)
        data = gif87a(art.size, indices, palette)
        check_gif(data, art.size, indices)
        write(os.path.join(outdir, name), data)

    icon = make_icon()
    indices, palette = to_indexed(icon)
    dib = icon_dib(indices, palette)
    grp = icon_group(len(dib))
    ico = icon_file(dib)
    check_icon(dib, grp, ico)
    write(os.path.join(outdir, "icon.dib"), dib)
    write(os.path.join(outdir, "icon_group.bin"), grp)
    write(os.path.join(outdir, "icon.ico"), ico)
    png = io.BytesIO()
    indexed_to_rgb(indices, palette, (64, 64)).save(png, "PNG")
    write(os.path.join(outdir, "icon.png"), png.getvalue())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
