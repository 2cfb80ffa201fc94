#!/usr/bin/env python3
"""Makes and inspects zip archives with Python's zipfile, for the zip tests.

  zipfixtures.py make OUT.zip SPEC.json
      SPEC is a list of entries: {"name": str, one of "text": str | "hex": str
      | "random": size (with optional "seed"), "method": "stored"|"deflated",
      optional "level": int, optional "date": [y, m, d, h, mi, s]}.
      An empty list makes an archive without entries.
  zipfixtures.py dump ARCHIVE.zip [PASSWORD]
      Prints JSON: {"entries": [{"name", "file_size", "compress_size",
      "compress_type", "CRC", "date_time", "flag_bits", "data_hex"}]}; an entry
      that cannot be read has "error" instead of "data_hex".
"""
import json
import random
import sys
import zipfile


def entry_bytes(spec):
    if "text" in spec:
        return spec["text"].encode("utf-8")
    if "hex" in spec:
        return bytes.fromhex(spec["hex"])
    rng = random.Random(spec.get("seed", 1))
    return bytes(rng.getrandbits(8) for _ in range(spec["random"]))


def make(out, spec_path):
    with open(spec_path, encoding="utf-8") as f:
        spec = json.load(f)
    with zipfile.ZipFile(out, "w") as z:
        for e in spec:
            info = zipfile.ZipInfo(e["name"], tuple(e.get("date", [2020, 1, 2, 3, 4, 6])))
            info.compress_type = zipfile.ZIP_STORED if e.get("method") == "stored" else zipfile.ZIP_DEFLATED
            z.writestr(info, entry_bytes(e), compresslevel=e.get("level"))


def dump(archive, password=None):
    out = []
    with zipfile.ZipFile(archive) as z:
        if password is not None:
            z.setpassword(password.encode("utf-8"))
        for i in z.infolist():
            item = {
                "name": i.filename,
                "file_size": i.file_size,
                "compress_size": i.compress_size,
                "compress_type": i.compress_type,
                "CRC": i.CRC,
                "date_time": list(i.date_time),
                "flag_bits": i.flag_bits,
            }
            try:
                item["data_hex"] = z.read(i).hex()
            except Exception as err:  # a bad password, a bad CRC, ...
                item["error"] = str(err)
            out.append(item)
    json.dump({"entries": out}, sys.stdout)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "dump":
        dump(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    else:
        sys.exit("unknown command " + sys.argv[1])
