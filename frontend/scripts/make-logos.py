#!/usr/bin/env python3
"""Draws the two 1024 x 1024 brand marks of the page with the standard library only.

tavik-logo.png       8-bit RGBA (colour type 6): the coloured mark on a transparent ground.
tavik-logo-gold.png  8-bit RGB (colour type 2): a gold trace of the same mark on near-black.

The mark is a disc holding five rounded sound bars, the middle one tallest, with a small
record dot at the upper right. Edges are anti-aliased from signed distances.
Run from frontend/: python3 scripts/make-logos.py (writes into public/).
"""
import math
import os
import struct
import zlib

SIZE = 1024
CENTER = SIZE / 2
GOLD = (242, 169, 0)
INK = (26, 16, 21)
RED = (215, 38, 61)
NEAR_BLACK = (12, 12, 14)

DISC_R = 460.0
RING_W = 26.0
BAR_HALF_W = 30.0
BAR_GAP = 104.0
BAR_HALF_H = (120.0, 200.0, 280.0, 200.0, 120.0)
DOT = (742.0, 282.0, 46.0)


def coverage(distance):
    """Pixel coverage of a shape whose signed distance at the pixel centre is given."""
    return max(0.0, min(1.0, 0.5 - distance))


def bar_distance(x, y, index):
    # A vertical capsule: a segment from top to bottom thickened by the half width.
    cx = CENTER + (index - 2) * BAR_GAP
    half = BAR_HALF_H[index] - BAR_HALF_W
    dy = max(abs(y - CENTER) - half, 0.0)
    return math.hypot(x - cx, dy) - BAR_HALF_W


def bars_distance(x, y):
    return min(bar_distance(x, y, i) for i in range(5))


def dot_distance(x, y):
    return math.hypot(x - DOT[0], y - DOT[1]) - DOT[2]


def blend(under, over, alpha):
    return tuple(u + (o - u) * alpha for u, o in zip(under, over))


def colour_pixel(x, y):
    """Returns (r, g, b, a) of the coloured mark."""
    r = math.hypot(x - CENTER, y - CENTER)
    disc = coverage(r - DISC_R)
    if disc <= 0.0:
        return (0, 0, 0, 0)
    colour = GOLD
    colour = blend(colour, INK, coverage(bars_distance(x, y)))
    colour = blend(colour, INK, coverage(dot_distance(x, y) - 14.0))
    colour = blend(colour, RED, coverage(dot_distance(x, y)))
    return (*colour, 255 * disc)


def gold_pixel(x, y):
    """Returns (r, g, b) of the gold trace on near-black."""
    r = math.hypot(x - CENTER, y - CENTER)
    ring = coverage(abs(r - (DISC_R - RING_W)) - RING_W / 2)
    bars = coverage(abs(bars_distance(x, y)) - 9.0)
    dot = coverage(dot_distance(x, y))
    alpha = max(ring, bars, dot)
    return blend(NEAR_BLACK, GOLD, alpha)


def png(path, rows, colour_type):
    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack('>IIBBBBB', SIZE, SIZE, 8, colour_type, 0, 0, 0)
    raw = b''.join(b'\x00' + row for row in rows)
    with open(path, 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n')
        out.write(chunk(b'IHDR', ihdr))
        out.write(chunk(b'IDAT', zlib.compress(raw, 9)))
        out.write(chunk(b'IEND', b''))


def clamp_byte(value):
    return max(0, min(255, int(round(value))))


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'public')
    colour_rows = []
    gold_rows = []
    for py in range(SIZE):
        y = py + 0.5
        colour_row = bytearray()
        gold_row = bytearray()
        for px in range(SIZE):
            x = px + 0.5
            colour_row.extend(clamp_byte(v) for v in colour_pixel(x, y))
            gold_row.extend(clamp_byte(v) for v in gold_pixel(x, y))
        colour_rows.append(bytes(colour_row))
        gold_rows.append(bytes(gold_row))
    png(os.path.join(folder, 'tavik-logo.png'), colour_rows, 6)
    png(os.path.join(folder, 'tavik-logo-gold.png'), gold_rows, 2)


if __name__ == '__main__':
    main()
