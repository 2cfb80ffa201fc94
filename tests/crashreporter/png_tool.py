#!/usr/bin/env python3
"""PNG files for the icon tests, written and read with zlib and struct only.

  png_tool.py make PATH WIDTH HEIGHT [--gray] [--level N] [--seed S] [--claim W H]
      writes a non-interlaced 8-bit PNG (RGB, or gray with --gray) whose
      pixels follow a pattern of the seed; --level is zlib's level; --claim
      puts another size into the header (the data stays WIDTH x HEIGHT)
  png_tool.py pixels PATH
      prints "WIDTH HEIGHT SHA1" where SHA1 is of the pixels as 8-bit RGBA
      (gray and RGB expanded, alpha 255 when the file has none)
"""
import hashlib
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def pattern(width, height, channels, seed):
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            for c in range(channels):
                row.append((x * 7 + y * 13 + c * 61 + seed * 29) & 0xFF)
        rows.append(bytes(row))
    return rows


def make(path, width, height, gray=False, level=6, seed=0, claim=None):
    channels = 1 if gray else 3
    rows = pattern(width, height, channels, seed)
    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", *(claim or (width, height)), 8, 0 if gray else 2, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, level)) + chunk(b"IEND", b""))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def pixels(path):
    data = open(path, "rb").read()
    if not data.startswith(SIGNATURE):
        raise SystemExit("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if zlib.crc32(kind + body) & 0xFFFFFFFF != struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]:
            raise SystemExit("bad CRC")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if depth != 8 or interlace or channels is None:
        raise SystemExit("unsupported PNG form")
    raw = zlib.decompress(idat)
    stride = width * channels
    previous = bytearray(stride)
    rgba = bytearray()
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            line[i] = (line[i] + [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]) & 0xFF
        for x in range(width):
            p = line[x * channels:(x + 1) * channels]
            if channels == 1:
                rgba += bytes([p[0], p[0], p[0], 255])
            elif channels == 2:
                rgba += bytes([p[0], p[0], p[0], p[1]])
            elif channels == 3:
                rgba += p + b"\xff"
            else:
                rgba += p
        previous = line
    print(width, height, hashlib.sha1(rgba).hexdigest())


def main(argv):
    if argv[1] == "make":
        options = {"gray": "--gray" in argv}
        for name, key in (("--level", "level"), ("--seed", "seed")):
            if name in argv:
                options[key] = int(argv[argv.index(name) + 1])
        if "--claim" in argv:
            at = argv.index("--claim")
            options["claim"] = (int(argv[at + 1]), int(argv[at + 2]))
        make(argv[2], int(argv[3]), int(argv[4]), **options)
    elif argv[1] == "pixels":
        pixels(argv[2])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
