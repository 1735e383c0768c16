#!/usr/bin/env python3
"""Draws the tray icons icon-16.png ... icon-64.png (8-bit RGBA) from the shapes below, and
quorvel.ico, the program's icon group made of the same five PNG images.

A green rounded tile holding a dark trackpad with a touch point and a split button bar.
Each pixel is 8x8 supersampled so the small sizes stay crisp. Run: python3 make_icons.py
"""
import struct
import zlib
from pathlib import Path

SIZES = (16, 24, 32, 48, 64)
SS = 8  # supersampling per axis


def rounded_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def lerp(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


TOP, BOTTOM = (0xCB, 0xDA, 0x84), (0x8F, 0xA1, 0x45)
DARK = (0x0E, 0x0E, 0x13)
TOUCH = (0xBD, 0xCE, 0x74)


def shade(u, v):
    """Colour (r, g, b, a) at unit coordinates, or None for transparent."""
    if not rounded_rect(u, v, 0.03, 0.03, 0.97, 0.97, 0.22):
        return None
    colour = lerp(TOP, BOTTOM, v)
    if rounded_rect(u, v, 0.19, 0.19, 0.81, 0.63, 0.09):
        colour = DARK
        if (u - 0.60) ** 2 + (v - 0.40) ** 2 <= 0.085 ** 2:
            colour = TOUCH
    elif rounded_rect(u, v, 0.19, 0.69, 0.81, 0.81, 0.04) and abs(u - 0.5) > 0.035:
        colour = DARK
    return colour


def render(size):
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(SS):
                for sx in range(SS):
                    c = shade((x + (sx + 0.5) / SS) / size, (y + (sy + 0.5) / SS) / size)
                    if c:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits:
                row += bytes([acc[0] // hits, acc[1] // hits, acc[2] // hits, 255 * hits // (SS * SS)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def ico(images):
    """An icon file whose images are the PNG files themselves (for the program's icon group)."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return head + entries + blobs


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    here = Path(__file__).resolve().parent
    images = []
    for s in SIZES:
        data = png(s, render(s))
        (here / f"icon-{s}.png").write_bytes(data)
        images.append((s, data))
    (here / "quorvel.ico").write_bytes(ico(images))
