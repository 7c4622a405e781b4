#!/usr/bin/env python3
"""Writes the partweld example: sample.assets (a resource file holding two
sprite descriptions among unrelated bytes) and the part images it names.

Run from this directory: python3 make_example.py
Uses only the Python standard library (zlib for the PNG parts).
"""
import struct
import zlib


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def spm_string(text):
    data = text.encode("ascii")
    padding = (-len(data)) % 4
    return u32(len(data)) + data + b"\0" * padding


def chip(part, dest_x, dest_y, src_x, src_y, w, h):
    values = [part, dest_x, dest_y, 0, 0, 0, 0, src_x, src_y, w, h, 0]
    return b"".join(u32(v) for v in values)


def frame(width, height, chips):
    values = [0, width, height, 0, 0, 0, 0, 0, 0]
    return (b"".join(u32(v) for v in values) + u32(0)  # no quads
            + u32(len(chips)) + b"".join(chips))


def description(sheet_name, part_names, frames):
    out = spm_string("SPM VER-2.00")
    out += u32(0) * 3                               # header
    out += u32(len(frames)) + b"".join(frames)
    out += u32(0)                                   # value after frames
    out += u32(len(part_names)) + b"".join(spm_string(n) for n in part_names)
    out += u32(0) * 2                               # values after part names
    out += u32(0)                                   # no sequences
    out += spm_string("")                           # aux name
    out += spm_string(sheet_name)
    return out


def write_png_rgba(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a), y counted from the top."""
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width))
                   for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write_bmp24(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b), y counted from the top; rows stored bottom-up."""
    stride = (width * 3 + 3) & ~3
    rows = b""
    for y in reversed(range(height)):
        row = b"".join(bytes(reversed(pixel(x, y))) for x in range(width))
        rows += row + b"\0" * (stride - len(row))
    header = (b"BM" + u32(54 + len(rows)) + u32(0) + u32(54) + u32(40) + u32(width)
              + u32(height) + struct.pack("<HH", 1, 24) + u32(0) * 6)
    with open(path, "wb") as f:
        f.write(header + rows)


def main():
    # Parts. The hero's head is asked for as hero_head.png but stored as a
    # BMP whose name carries a position suffix; the lookup finds it anyway.
    write_png_rgba("hero_body.png", 16, 16,
                   lambda x, y: (40, 90 + 8 * y, 200, 255 if 3 <= x <= 12 else 0))
    write_bmp24("hero_head+x4y0.bmp", 8, 8,
                lambda x, y: (230, 180 + 5 * y, 140) if (x + y) % 7 else (30, 30, 30))
    write_png_rgba("slime.png", 12, 8,
                   lambda x, y: (60, 200, 80, 160 if y < 2 else 255))
    write_png_rgba("unused.png", 4, 4, lambda x, y: (255, 0, 255, 255))

    hero = description("hero.png", ["hero_body.png", "hero_head.png"], [
        frame(16, 24, [chip(0, 0, 8, 0, 0, 16, 16), chip(1, 4, 0, 0, 0, 8, 8)]),
        # The head placed up and left of the canvas: the canvas grows.
        frame(16, 24, [chip(0, 0, 8, 0, 0, 16, 16), chip(1, -2, -3, 0, 0, 8, 8)]),
    ])
    slime = description("slime.spm", ["slime.png", "hero_head.png", "missing.png"], [
        frame(12, 8, [chip(0, 0, 0, 0, 0, 12, 8)]),
        # Half of the slime, a missing part (reported), the head on top.
        frame(12, 8, [chip(0, 0, 0, 0, 4, 12, 4), chip(2, 0, 0, 0, 0, 4, 4),
                      chip(1, 2, -4, 0, 0, 8, 8)]),
    ])
    with open("sample.assets", "wb") as f:
        f.write(b"RESOURCE" + bytes(range(256)) * 4 + hero + b"\x5a" * 37 + slime + b"\0" * 64)


if __name__ == "__main__":
    main()
