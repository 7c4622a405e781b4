#!/usr/bin/env python3
"""Writes the deltaweld example pictures and list into this directory.

The pictures are drawn from simple formulas so that the example is small,
deterministic and free of outside artwork:

  bg01+x64y0.png   base, 320 x 180 RGB: a sky-to-grass gradient. Its name
                   carries the position suffix: the base lies at (64, 0) on
                   the plane the list's positions refer to.
  bg01_face1.png   delta, 64 x 64 RGB: a yellow disc on opaque black. The
                   black is keyed to transparent, so only the disc shows.
  bg01_face2.png   delta, 64 x 64 RGBA: a blue disc whose alpha falls off
                   towards its rim, on transparent black.
  room.bmp         base, 160 x 120 24-bit BMP: brown wall, darker floor.
  room_lamp.png    delta, 48 x 80 RGB: a lamp on black; the list places it
                   so that it reaches past the room's right edge (clipped).

Run it with python3 from any directory; it rewrites the files in place.
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(name, width, height, channels, pixel):
    """pixel(x, y) returns a tuple of channels values, R G B (A)."""
    colour_type = {3: 2, 4: 6}[channels]
    raw = bytearray()
    for y in range(height):
        raw.append(0)  # filter: none
        for x in range(width):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(chunk(b"IEND", b""))


def write_bmp24(name, width, height, pixel):
    """pixel(x, y) returns R G B; rows are stored bottom-up, padded to 4."""
    stride = (width * 3 + 3) & ~3
    rows = bytearray()
    for y in reversed(range(height)):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row.extend((b, g, r))
        row.extend(b"\0" * (stride - len(row)))
        rows.extend(row)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, 0, 0, 0, 0, 0)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(header + info + rows)


def disc(x, y, cx, cy, radius):
    """0 outside the disc, rising to 1 at its centre."""
    d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
    return max(0.0, 1.0 - d / radius)


def sky(x, y):
    if y < 120:
        t = y / 119
        return (int(90 + 100 * t), int(150 + 70 * t), 235)
    return (40, int(150 - (y - 120)), 50)


def face1(x, y):
    return (250, 210, 40) if disc(x, y, 31.5, 31.5, 28) > 0 else (0, 0, 0)


def face2(x, y):
    a = disc(x, y, 31.5, 31.5, 32)
    return (40, 90, 230, int(round(255 * min(1.0, 2 * a)))) if a > 0 else (0, 0, 0, 0)


def room(x, y):
    return (120, 80, 50) if y < 90 else (70, 45, 30)


def lamp(x, y):
    if 20 <= x < 28 and y >= 30:
        return (60, 60, 60)  # the stand
    return (255, 240, 170) if disc(x, y, 23.5, 16, 18) > 0 else (0, 0, 0)


write_png("bg01+x64y0.png", 320, 180, 3, sky)
write_png("bg01_face1.png", 64, 64, 3, face1)
write_png("bg01_face2.png", 64, 64, 4, face2)
write_bmp24("room.bmp", 160, 120, room)
write_png("room_lamp.png", 48, 80, 3, lamp)
