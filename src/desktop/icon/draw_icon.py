#!/usr/bin/env python3
"""Draws the TarnWell icon: the window icon app.ico (32-bit BMP entries), the
same picture as an SVG, and PNGs of any size.

The picture: a dark rounded tile holding a cyan diamond ring with a pink
diamond at its centre. Each argument names a file to write; its ending says
what: "app.ico", "tarnwell.svg", "tarnwell-128.png" (the number is the size).
scripts/draw-icons writes every copy the program and its package carry; run
it again after changing the drawing.
"""
import re
import struct
import sys
import zlib

SIZES = [128, 64, 48, 32, 16]  # the first entry is what a plain image reader loads
SUPERSAMPLE = 4

# The shape, as fractions of the side: corner radius of the tile, width of its
# frame, and the L1 radii of the ring (inner, outer) and of the centre diamond.
CORNER = 0.18
FRAME_WIDTH = 0.03
RING = (0.26, 0.38)
CENTRE = 0.13

TILE = (0x11, 0x11, 0x11)
FRAME = (0x22, 0x22, 0x22)
CYAN = (0x22, 0xD3, 0xEE)
PINK = (0xF4, 0x72, 0xB6)


def colour_at(u, v):
    """Colour and coverage of the point (u, v) in the unit square, or None."""
    # Rounded tile with a thin frame.
    r = CORNER
    dx = max(abs(u - 0.5) - (0.5 - r), 0.0)
    dy = max(abs(v - 0.5) - (0.5 - r), 0.0)
    d = (dx * dx + dy * dy) ** 0.5
    if d > r:
        return None
    colour = FRAME if d > r - FRAME_WIDTH else TILE
    # Diamond distance from the centre (L1 norm).
    m = abs(u - 0.5) + abs(v - 0.5)
    if RING[0] <= m <= RING[1]:
        colour = CYAN
    elif m <= CENTRE:
        colour = PINK
    return colour


def render(size):
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    u = (x + (sx + 0.5) / SUPERSAMPLE) / size
                    v = (y + (sy + 0.5) / SUPERSAMPLE) / size
                    c = colour_at(u, v)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            n = SUPERSAMPLE * SUPERSAMPLE
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                            round(acc[2] / acc[3]), round(255 * acc[3] / n)))
        pixels.append(row)
    return pixels


def bmp_entry(size):
    pixels = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    body = bytearray()
    for row in reversed(pixels):  # bottom-up
        for r, g, b, a in row:
            body += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    body += bytes(mask_row * size)  # AND mask unused: alpha decides
    return header + bytes(body)


def write_ico(out):
    entries = [bmp_entry(s) for s in SIZES]
    data = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for s, e in zip(SIZES, entries):
        dim = 0 if s >= 256 else s
        data += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(e), offset)
        offset += len(e)
    for e in entries:
        data += e
    with open(out, "wb") as f:
        f.write(data)


def write_png(out, size):
    raw = bytearray()
    for row in render(size):
        raw.append(0)  # no filter
        for pixel in row:
            raw += bytes(pixel)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(data)


def hex_colour(c):
    return "#%02X%02X%02X" % c


def diamond(radius):
    """The L1 circle of `radius` round the centre, on a 256 grid."""
    s = 256
    c = s / 2
    r = radius * s
    return "M%g %gL%g %gL%g %gL%g %gZ" % (c, c - r, c + r, c, c, c + r, c - r, c)


def write_svg(out):
    s = 256
    inset = FRAME_WIDTH * s
    svg = (
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n' % (s, s, s, s)
        + '  <rect width="%d" height="%d" rx="%g" fill="%s"/>\n' % (s, s, CORNER * s, hex_colour(FRAME))
        + '  <rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="%s"/>\n'
        % (inset, inset, s - 2 * inset, s - 2 * inset, (CORNER - FRAME_WIDTH) * s, hex_colour(TILE))
        + '  <path fill-rule="evenodd" fill="%s" d="%s%s"/>\n' % (hex_colour(CYAN), diamond(RING[1]), diamond(RING[0]))
        + '  <path fill="%s" d="%s"/>\n' % (hex_colour(PINK), diamond(CENTRE))
        + "</svg>\n"
    )
    with open(out, "w") as f:
        f.write(svg)


def main(outputs):
    for out in outputs:
        sized_png = re.search(r"-(\d+)\.png$", out)
        if out.endswith(".ico"):
            write_ico(out)
        elif out.endswith(".svg"):
            write_svg(out)
        elif sized_png:
            write_png(out, int(sized_png.group(1)))
        else:
            sys.exit("draw_icon.py: cannot tell what to write for " + out)


if __name__ == "__main__":
    main(sys.argv[1:] or ["app.ico"])
