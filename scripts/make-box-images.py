#!/usr/bin/env python3
"""Draws the pictures of the Box library's item picker into
resources/BoxSDKResources.bundle/ (PNG, written with zlib only):

  icon-folder.png          a folder
  icon-file-generic.png    a sheet of paper with a folded corner
  icon-file-<ext>.png      the sheet with a coloured band and the extension's
                           letters, for: doc ppt xls pdf txt htm jpg png gif
                           zip mp3 mp4 mov csv rtf (docx, pptx, xlsx, html and
                           jpeg use doc, ppt, xls, htm and jpg)
  bkg-navbar.png           the navigation bar's background (stretched)
  footer.png               the toolbar's background (stretched)

Each picture is 32 x 32 (the bar images 40 x 44 and 32 x 32); "name@2x.png"
is not made. Run it again after changing a drawing:

  scripts/make-box-images.py [OUTPUT_FOLDER]
"""

import pathlib
import struct
import sys
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "resources" / "BoxSDKResources.bundle"

# A 3 x 5 pixel font for the letters and digits of the extensions.
FONT = {
    "a": "010101111101101", "b": "110101110101110", "c": "011100100100011", "d": "110101101101110",
    "e": "111100110100111", "f": "111100110100100", "g": "011100101101011", "h": "101101111101101",
    "i": "111010010010111", "j": "001001001101010", "k": "101101110101101", "l": "100100100100111",
    "m": "101111111101101", "n": "110101101101101", "o": "010101101101010", "p": "110101110100100",
    "q": "010101101110011", "r": "110101110101101", "s": "011100010001110", "t": "111010010010010",
    "u": "101101101101111", "v": "101101101101010", "w": "101101111111101", "x": "101101010101101",
    "y": "101101010010010", "z": "111001010100111", "0": "111101101101111", "1": "010110010010111",
    "2": "110001010100111", "3": "110001010001110", "4": "101101111001001", "5": "111100110001110",
    "6": "011100110101010", "7": "111001010010010", "8": "010101010101010", "9": "010101011001110",
}

COLOURS = {
    "doc": (43, 87, 154), "ppt": (208, 68, 35), "xls": (33, 115, 70), "pdf": (200, 30, 30),
    "txt": (110, 110, 110), "htm": (228, 120, 30), "jpg": (140, 80, 170), "png": (60, 140, 190),
    "gif": (190, 150, 30), "zip": (120, 90, 50), "mp3": (220, 60, 130), "mp4": (50, 50, 140),
    "mov": (70, 70, 160), "csv": (40, 140, 90), "rtf": (80, 100, 130),
}


class Canvas:
    def __init__(self, width, height, fill=(0, 0, 0, 0)):
        self.width, self.height = width, height
        self.pixels = [[fill] * width for _ in range(height)]

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                self.pixels[y][x] = colour

    def text(self, x, y, letters, colour):
        for letter in letters:
            bits = FONT[letter]
            for row in range(5):
                for col in range(3):
                    if bits[row * 3 + col] == "1":
                        self.rect(x + col, y + row, x + col + 1, y + row + 1, colour)
            x += 4

    def png(self):
        raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in self.pixels)

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
                chunk(b"IEND", b""))


def sheet(band=None, letters=""):
    c = Canvas(32, 32)
    edge, paper = (150, 150, 150, 255), (255, 255, 255, 255)
    c.rect(5, 2, 27, 30, edge)
    c.rect(6, 3, 26, 29, paper)
    c.rect(20, 2, 27, 9, (0, 0, 0, 0))      # the folded corner
    c.rect(20, 3, 21, 9, edge)
    c.rect(20, 8, 27, 9, edge)
    for y in range(3, 9):                    # the fold's diagonal
        c.rect(20 + (y - 2), y, 21 + (y - 2), y + 1, edge)
    if band:
        c.rect(6, 17, 26, 25, band + (255,))
        c.text(16 - (len(letters) * 4 - 1) // 2, 19, letters, (255, 255, 255, 255))
    else:
        for y in (12, 16, 20, 24):
            c.rect(9, y, 23, y + 1, (200, 200, 200, 255))
    return c


def folder():
    c = Canvas(32, 32)
    dark, light = (38, 118, 190, 255), (74, 152, 222, 255)
    c.rect(3, 7, 13, 10, dark)
    c.rect(3, 9, 29, 27, dark)
    c.rect(4, 12, 28, 26, light)
    return c


def bar(width, height, top, bottom):
    c = Canvas(width, height)
    for y in range(height):
        t = y / max(1, height - 1)
        colour = tuple(round(top[i] + (bottom[i] - top[i]) * t) for i in range(3)) + (255,)
        c.rect(0, y, width, y + 1, colour)
    return c


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    pictures = {"icon-folder": folder(), "icon-file-generic": sheet(),
                "bkg-navbar": bar(40, 44, (36, 110, 180), (20, 70, 130)),
                "footer": bar(32, 32, (235, 235, 235), (205, 205, 205))}
    for extension, colour in COLOURS.items():
        pictures["icon-file-" + extension] = sheet(colour, extension)
    for name, canvas in sorted(pictures.items()):
        (OUT / (name + ".png")).write_bytes(canvas.png())
    print("wrote %d pictures to %s" % (len(pictures), OUT))


if __name__ == "__main__":
    main()
