#!/usr/bin/env python3
"""Makes hostile or broken variants of a real OpenDocument package, for the
conversion's tests. Each command copies the entries of SRC into OUT (in
order, with their compression) and then changes what it names.

  odfpackages.py without SRC OUT ENTRY...
      leaves the entries out
  odfpackages.py slip SRC OUT ABSOLUTE
      adds pictures whose names leave the folder: "Pictures/../../slip-up.png",
      "Thumbnails/../../slip-thumb.png",
      ABSOLUTE (an absolute name), "Pictures/..\\..\\slip-back.png", a name
      holding a NUL ("Pictures/nul<NUL>/../../slip-nul.png"), plus one
      harmless "Pictures/kept.png"
  odfpackages.py xxe SRC OUT SECRET
      content.xml and meta.xml declare an external entity for the file
      SECRET (and one for a URL) and use it in the body and the title
  odfpackages.py huge SRC OUT BYTES
      content.xml padded with white space to BYTES bytes (deflated, small)
  odfpackages.py claim SRC OUT ENTRY SIZE
      the central directory claims SIZE bytes for ENTRY
  odfpackages.py replace SRC OUT ENTRY HEX
      ENTRY's bytes become the given ones
  odfpackages.py dense SRC OUT BYTES
      content.xml's body becomes empty paragraphs ("<text:p/>") up to BYTES
      bytes (deflated, small): the most XML nodes per byte a document holds
  odfpackages.py paragraphs SRC OUT COUNT
      content.xml's body becomes COUNT ordinary paragraphs of text
  odfpackages.py many SRC OUT ENTRIES PICTURES
      adds ENTRIES small entries, PICTURES of them under "Pictures/" and the
      rest elsewhere, stored in an order that mixes both
  odfpackages.py repeat SRC OUT ROWS
      a text body of one table: a row repeated ROWS times, its one cell with
      text repeated over a thousand columns
"""
import struct
import sys
import zipfile


def copy(src, out, skip=(), replace=None, add=()):
    replace = replace or {}
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(out, "w") as zout:
        for info in zin.infolist():
            if info.filename in skip:
                continue
            data = replace.get(info.filename, zin.read(info))
            zout.writestr(info, data, compress_type=info.compress_type)
        for name, data in add:
            zout.writestr(zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0)), data, compress_type=zipfile.ZIP_DEFLATED)


def patch(path, old, new):
    """Replaces bytes of the same length everywhere (names stand in the local
    headers and in the central directory)."""
    assert len(old) == len(new)
    with open(path, "rb") as f:
        data = f.read()
    assert old in data, old
    with open(path, "wb") as f:
        f.write(data.replace(old, new))


PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")


def slip(src, out, absolute):
    add = [
        ("Pictures/../../slip-up.png", PNG),
        ("Thumbnails/../../slip-thumb.png", PNG),
        (absolute, PNG),
        ("Pictures/..\\..\\slip-back.png", PNG),
        ("Pictures/nulX/../../slip-nul.png", PNG),
        ("Pictures/kept.png", PNG),
    ]
    copy(src, out, add=add)
    patch(out, b"Pictures/nulX/", b"Pictures/nul\x00/")


def xxe(src, out, secret):
    with zipfile.ZipFile(src) as z:
        content = z.read("content.xml").decode("utf-8")
        meta = z.read("meta.xml").decode("utf-8")
    doctype = ('<!DOCTYPE office:document-content [<!ENTITY secret SYSTEM "file://%s">'
               '<!ENTITY remote SYSTEM "http://127.0.0.1:9/x">]>' % secret)
    start = content.index("?>") + 2
    content = content[:start] + doctype + content[start:]
    body = content.index("<text:h")
    content = content[:body] + "<text:p>Secret: &secret; &remote; end.</text:p>" + content[body:]
    start = meta.index("?>") + 2
    meta = meta[:start] + doctype.replace("office:document-content", "office:document-meta") + meta[start:]
    if "<dc:title>" in meta:
        meta = meta.replace("<dc:title>", "<dc:title>&secret;", 1)
    else:
        meta = meta.replace("<office:meta>", "<office:meta><dc:title>&secret;</dc:title>", 1)
    copy(src, out, replace={"content.xml": content.encode("utf-8"), "meta.xml": meta.encode("utf-8")})


def huge(src, out, size):
    with zipfile.ZipFile(src) as z:
        content = z.read("content.xml")
    end = content.rindex(b"</office:document-content>")
    padding = b" " * max(0, size - len(content))
    copy(src, out, replace={"content.xml": content[:end] + padding + content[end:]})


def with_body(src, out, body):
    """content.xml with its office:text (or office:spreadsheet, ...) body
    replaced by the given bytes."""
    with zipfile.ZipFile(src) as z:
        content = z.read("content.xml")
    start = content.index(b"<office:body>") + len(b"<office:body>")
    end = content.index(b"</office:body>")
    copy(src, out, replace={"content.xml": content[:start] + b"<office:text>" + body + b"</office:text>" + content[end:]})


def dense(src, out, size):
    with_body(src, out, b"<text:p/>" * (size // 9))


def paragraphs(src, out, count):
    text = b"".join(b'<text:p text:style-name="Standard">Paragraph %d of the generated document, with a few words '
                    b'of ordinary text in it.</text:p>' % i for i in range(count))
    with_body(src, out, text)


def repeat(src, out, rows):
    with_body(src, out, b'<table:table table:name="T"><table:table-column table:number-columns-repeated="1000"/>'
                        b'<table:table-row table:number-rows-repeated="%d"><table:table-cell '
                        b'table:number-columns-repeated="1000"><text:p>x</text:p></table:table-cell></table:table-row>'
                        b'</table:table>' % rows)


def many(src, out, entries, pictures):
    step = max(1, entries // max(1, pictures))
    add = []
    made = 0
    for i in range(entries):
        if made < pictures and i % step == 0:
            add.append(("Pictures/p%06d.png" % made, PNG))
            made += 1
        else:
            add.append(("Other/e%06d.txt" % i, b"x"))
    copy(src, out, add=add)


def claim(src, out, entry, size):
    copy(src, out)
    with open(out, "rb") as f:
        data = bytearray(f.read())
    name = entry.encode("utf-8")
    at = 0
    while True:
        at = data.find(b"PK\x01\x02", at)
        assert at >= 0, entry
        length = struct.unpack_from("<H", data, at + 28)[0]
        if bytes(data[at + 46:at + 46 + length]) == name:
            struct.pack_into("<I", data, at + 24, size)
            break
        at += 4
    with open(out, "wb") as f:
        f.write(data)


def main(argv):
    command, src, out = argv[1], argv[2], argv[3]
    rest = argv[4:]
    if command == "without":
        copy(src, out, skip=set(rest))
    elif command == "slip":
        slip(src, out, rest[0])
    elif command == "xxe":
        xxe(src, out, rest[0])
    elif command == "huge":
        huge(src, out, int(rest[0]))
    elif command == "claim":
        claim(src, out, rest[0], int(rest[1]))
    elif command == "dense":
        dense(src, out, int(rest[0]))
    elif command == "paragraphs":
        paragraphs(src, out, int(rest[0]))
    elif command == "repeat":
        repeat(src, out, int(rest[0]))
    elif command == "many":
        many(src, out, int(rest[0]), int(rest[1]))
    elif command == "replace":
        copy(src, out, replace={rest[0]: bytes.fromhex(rest[1])})
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
