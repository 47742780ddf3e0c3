#!/usr/bin/env python3
"""Draws the Zenvar Notica icon: two beamed eighth notes in white and greys on black, 32 x 32 pixels
in the 16 standard colours, written as an indexed PNG with no transparency.

Usage: make_icon.py [output.png]   (default: zenvar_notica.png beside this script)
Only the Python standard library is used, so the icon can be rebuilt anywhere.
"""

import math
import os
import struct
import sys
import zlib

# The classic 16-colour palette, in its usual order.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, SILVER, GREY, WHITE = 0, 7, 8, 15
SIZE = 32
SUBSAMPLES = 4  # per pixel and axis, for smooth edges in the four greys


def inside_head(x, y, cx, cy):
    """A note head: an ellipse tilted upwards to the right."""
    angle = math.radians(-25)
    dx, dy = x - cx, y - cy
    u = dx * math.cos(angle) - dy * math.sin(angle)
    v = dx * math.sin(angle) + dy * math.cos(angle)
    return (u / 4.6) ** 2 + (v / 3.2) ** 2 <= 1.0


def inside_figure(x, y):
    # Heads of the two notes, low left and higher right.
    if inside_head(x, y, 8.5, 24.5) or inside_head(x, y, 22.5, 21.5):
        return True
    # Stems from the right side of each head up to the beam.
    if 11.6 <= x <= 13.4 and 6.5 <= y <= 23.5:
        return True
    if 25.6 <= x <= 27.4 and 3.5 <= y <= 20.5:
        return True
    # The beam: a thick bar falling from right to left between the stem tops.
    if 11.6 <= x <= 27.4:
        top = 3.5 + (27.4 - x) * (3.0 / 15.8)
        if top <= y <= top + 4.0:
            return True
    return False


def coverage(px, py):
    hits = 0
    for sy in range(SUBSAMPLES):
        for sx in range(SUBSAMPLES):
            x = px + (sx + 0.5) / SUBSAMPLES
            y = py + (sy + 0.5) / SUBSAMPLES
            hits += inside_figure(x, y)
    return hits / (SUBSAMPLES * SUBSAMPLES)


def draw():
    pixels = [[BLACK] * SIZE for _ in range(SIZE)]
    for py in range(SIZE):
        for px in range(SIZE):
            c = coverage(px, py)
            if c >= 0.8:
                pixels[py][px] = WHITE
            elif c >= 0.45:
                pixels[py][px] = SILVER
            elif c >= 0.15:
                pixels[py][px] = GREY
    # A grey shadow one pixel down and right of the figure lifts it off the black.
    for py in range(SIZE - 1, 0, -1):
        for px in range(SIZE - 1, 0, -1):
            if pixels[py][px] == BLACK and pixels[py - 1][px - 1] == WHITE:
                pixels[py][px] = GREY
    return pixels


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(pixels):
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter type None
        for i in range(0, SIZE, 2):
            raw.append((row[i] << 4) | row[i + 1])
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 4, 3, 0, 0, 0)  # 4-bit indexed
    palette = b"".join(struct.pack("BBB", *rgb) for rgb in PALETTE)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", palette)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "zenvar_notica.png")
    with open(path, "wb") as out:
        out.write(png_bytes(draw()))


if __name__ == "__main__":
    main()
