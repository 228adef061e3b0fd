#!/usr/bin/env python3
"""Draws the TarnWell window icon and writes it as app.ico (32-bit BMP entries).

The picture: a dark rounded tile holding a cyan diamond ring with a pink
diamond at its centre. Run it again after changing the drawing:
    python3 draw_icon.py app.ico
"""
import struct
import sys

SIZES = [128, 64, 48, 32, 16]  # the first entry is what a plain image reader loads
SUPERSAMPLE = 4

TILE = (0x11, 0x11, 0x11)
FRAME = (0x22, 0x22, 0x22)
CYAN = (0x22, 0xD3, 0xEE)
PINK = (0xF4, 0x72, 0xB6)


def colour_at(u, v):
    """Colour and coverage of the point (u, v) in the unit square, or None."""
    # Rounded tile with a thin frame.
    r = 0.18
    dx = max(abs(u - 0.5) - (0.5 - r), 0.0)
    dy = max(abs(v - 0.5) - (0.5 - r), 0.0)
    d = (dx * dx + dy * dy) ** 0.5
    if d > r:
        return None
    colour = FRAME if d > r - 0.03 else TILE
    # Diamond distance from the centre (L1 norm).
    m = abs(u - 0.5) + abs(v - 0.5)
    if 0.26 <= m <= 0.38:
        colour = CYAN
    elif m <= 0.13:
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


def main(out):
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


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "app.ico")
