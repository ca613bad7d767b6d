#!/usr/bin/env python3
"""Writes a synthetic DNG: a 16-bit RGGB mosaic of WIDTH x HEIGHT pixels
(smooth gradients with a little noise, like a microscope picture), with the
tags a RAW pipeline needs. Usage: make_dng.py OUT [WIDTH HEIGHT]"""
import random
import struct
import sys

out = sys.argv[1]
width = int(sys.argv[2]) if len(sys.argv) > 2 else 6000
height = int(sys.argv[3]) if len(sys.argv) > 3 else 4000

SHORT, LONG, ASCII, BYTE, RATIONAL, SRATIONAL = 3, 4, 2, 1, 5, 10
entries = []


def add(tag, kind, values):
    if kind == ASCII:
        data = values.encode() + b"\0"
        count = len(data)
    elif kind == BYTE:
        data = bytes(values)
        count = len(values)
    elif kind == SHORT:
        data = struct.pack("<%dH" % len(values), *values)
        count = len(values)
    elif kind == LONG:
        data = struct.pack("<%dI" % len(values), *values)
        count = len(values)
    else:
        fmt = "<ii" if kind == SRATIONAL else "<II"
        data = b"".join(struct.pack(fmt, n, d) for n, d in values)
        count = len(values)
    entries.append([tag, kind, count, data])


add(254, LONG, [0])
add(256, LONG, [width])
add(257, LONG, [height])
add(258, SHORT, [16])
add(259, SHORT, [1])
add(262, SHORT, [32803])
add(271, ASCII, "Prueba")
add(272, ASCII, "Mosaico de prueba")
add(273, LONG, [0])
add(274, SHORT, [1])
add(277, SHORT, [1])
add(278, LONG, [height])
add(279, LONG, [width * height * 2])
add(284, SHORT, [1])
add(33421, SHORT, [2, 2])
add(33422, BYTE, [0, 1, 1, 2])
add(50706, BYTE, [1, 4, 0, 0])
add(50707, BYTE, [1, 1, 0, 0])
add(50708, ASCII, "Prueba Mosaico")
add(50717, LONG, [4095])
add(50721, SRATIONAL, [(1, 1), (0, 1), (0, 1), (0, 1), (1, 1), (0, 1), (0, 1), (0, 1), (1, 1)])
add(50728, RATIONAL, [(1, 1), (1, 1), (1, 1)])
add(50778, SHORT, [21])
entries.sort(key=lambda e: e[0])

ifd_size = 2 + 12 * len(entries) + 4
extra_offset = 8 + ifd_size
extra = bytearray()
offsets = {}
for e in entries:
    if len(e[3]) > 4:
        offsets[e[0]] = extra_offset + len(extra)
        extra += e[3]
        if len(extra) % 2:
            extra += b"\0"
strip_offset = extra_offset + len(extra)

head = bytearray(b"II*\0") + struct.pack("<I", 8) + struct.pack("<H", len(entries))
for tag, kind, count, data in entries:
    if tag == 273:
        data = struct.pack("<I", strip_offset)
    head += struct.pack("<HHI", tag, kind, count)
    head += struct.pack("<I", offsets[tag]) if len(data) > 4 else data.ljust(4, b"\0")
head += struct.pack("<I", 0) + extra

random.seed(7)
noise = [random.randint(0, 60) for _ in range(4096)]
with open(out, "wb") as f:
    f.write(head)
    for y in range(height):
        row = bytearray(width * 2)
        base = 400 + (2400 * y) // height
        for x in range(0, width, 2):
            site = (y % 2) * 2
            a = base + (1000 * x) // width + noise[(x * 7 + y * 13) & 4095]
            b = base // 2 + (800 * (width - x)) // width + noise[(x * 11 + y * 5) & 4095]
            if site == 0:
                struct.pack_into("<HH", row, x * 2, a, b)
            else:
                struct.pack_into("<HH", row, x * 2, b, a // 2)
        f.write(row)
