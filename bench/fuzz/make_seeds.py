#!/usr/bin/env python3
"""Writes a small seed corpus for the image reader fuzz targets: valid PNG
files of every colour type (palette with tRNS, 4-bit grey, 16-bit RGBA,
Adam7 interlaced) and 24-bit BMP files, each behind one option byte."""
import os
import struct
import sys
import zlib


def chunk(kind, body):
    return (struct.pack(">I", len(body)) + kind + body +
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))


def png(w, h, depth, ctype, rows, interlace=0, extra=b""):
    ihdr = struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, interlace)
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def bmp(w, h, pixel):
    row = (w * 3 + 3) & ~3
    data = b""
    for y in range(h):
        r = b"".join(bytes(pixel(x, y)) for x in range(w))
        data += r + b"\x00" * (row - len(r))
    head = (b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, 0, 0, 0, 0, 0))
    return head + data


def main(out_png, out_bmp):
    os.makedirs(out_png, exist_ok=True)
    os.makedirs(out_bmp, exist_ok=True)
    seeds = {
        "rgb": png(8, 8, 8, 2, [bytes(sum(([x * 30, y * 30, 99] for x in range(8)), []))
                                for y in range(8)]),
        "rgba16": png(4, 4, 16, 6, [bytes(range(32)) for _ in range(4)]),
        "grey4": png(9, 3, 4, 0, [b"\x12\x34\x56\x78\x90" for _ in range(3)]),
        "palette": png(4, 4, 8, 3, [b"\x00\x01\x02\x01" for _ in range(4)],
                       extra=chunk(b"PLTE", b"\xff\x00\xff\x10\x20\x30\x40\x50\x60") +
                       chunk(b"tRNS", b"\x00\x80")),
        "interlaced": png(16, 16, 8, 2, [bytes(range(48)) for _ in range(16)], interlace=1),
        "gamma": png(2, 2, 8, 0, [b"\x80\x40" for _ in range(2)],
                     extra=chunk(b"gAMA", struct.pack(">I", 45455))),
    }
    for i, (name, data) in enumerate(sorted(seeds.items())):
        for option in (i * 37 % 256, 0x12):
            with open(os.path.join(out_png, f"{name}_{option:02x}"), "wb") as f:
                f.write(bytes([option]) + data)
    bmps = {
        "small": bmp(3, 2, lambda x, y: (x * 40, y * 90, 255)),
        "magenta": bmp(5, 5, lambda x, y: (255, 0, 255) if (x + y) % 2 else (1, 2, 3)),
    }
    for i, (name, data) in enumerate(sorted(bmps.items())):
        for option in (i * 53 % 256, 0x13):
            with open(os.path.join(out_bmp, f"{name}_{option:02x}"), "wb") as f:
                f.write(bytes([option]) + data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
