#!/usr/bin/env python3
"""A seeded corpus of JSON texts written by python3's json module, and the
check that the texts a JSON writer of ours made from them read back, with
python3's json module, as the very same values.

    json_corpus.py make DIR SEED   writes DIR/case-N.json
    json_corpus.py check DIR       for every DIR/case-N.<name>.out: the value
                                   equals that of DIR/case-N.json; prints each
                                   mismatch and exits 1 when there is one
"""

import json
import math
import pathlib
import random
import sys

INT64 = 2 ** 63


def random_text(rng, length):
    out = []
    for _ in range(length):
        pick = rng.random()
        if pick < 0.55:
            out.append(chr(rng.randrange(0x20, 0x7F)))
        elif pick < 0.65:
            out.append(chr(rng.randrange(0, 0x20)))  # every control character
        elif pick < 0.7:
            out.append(rng.choice('"\\/\x7f'))
        elif pick < 0.85:
            cp = rng.randrange(0x80, 0xFFFE)
            out.append(chr(cp if not 0xD800 <= cp <= 0xDFFF else 0xE9))
        else:
            out.append(chr(rng.randrange(0x10000, 0x110000)))  # a surrogate pair in \u form
    return "".join(out)


def random_number(rng):
    return rng.choice([
        0, -1, 1, INT64 - 1, -INT64, INT64, -INT64 - 1, 2 ** 64 - 1, 2 ** 64, 10 ** 30, -(10 ** 40),
        rng.randrange(-INT64, INT64), rng.randrange(-1000, 1000),
        rng.uniform(-1e6, 1e6), rng.uniform(-1, 1) * 10 ** rng.randrange(-300, 300),
        5e-324, 1.7976931348623157e308, 0.1, -0.0, 1e21, 123456789.125,
    ])


def random_value(rng, depth):
    kind = rng.random()
    if depth > 0 and kind < 0.2:
        return [random_value(rng, depth - 1) for _ in range(rng.randrange(0, 6))]
    if depth > 0 and kind < 0.4:
        return {random_text(rng, rng.randrange(0, 12)): random_value(rng, depth - 1) for _ in range(rng.randrange(0, 6))}
    if kind < 0.55:
        return random_number(rng)
    if kind < 0.6:
        return rng.choice([True, False, None])
    return random_text(rng, rng.randrange(0, 40))


def deep(rng, levels):
    value = random_value(rng, 1)
    for i in range(levels):
        value = [value] if i % 2 else {"level%d" % i: value}
    return value


def make(folder, seed):
    rng = random.Random(seed)
    cases = [random_value(rng, 4) for _ in range(60)]
    cases.append(deep(rng, 500))                                  # deep nesting, within every parser's limit
    cases.append([random_text(rng, 100000)])                      # a long string
    cases.append({"escapes": "".join(chr(c) for c in range(0, 0x80))})
    cases.append([INT64 - 1, -INT64, INT64, -INT64 - 1, 2 ** 64, 10 ** 50, -(10 ** 50)])
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for n, value in enumerate(cases):
        if not isinstance(value, (list, dict)):
            value = [value]
        style = n % 3
        if style == 0:
            text = json.dumps(value, ensure_ascii=True)
        elif style == 1:
            text = json.dumps(value, ensure_ascii=False, indent=2)
        else:
            text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
        (folder / ("case-%d.json" % n)).write_text(text, encoding="utf-8")


def same(a, b):
    """Equal values, with floats compared by their bits (-0.0 is not 0)."""
    if isinstance(a, float) or isinstance(b, float):
        if isinstance(a, bool) or isinstance(b, bool):
            return False
        fa, fb = float(a), float(b)
        return fa == fb and math.copysign(1, fa) == math.copysign(1, fb)
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b


def check(folder):
    sys.setrecursionlimit(10000)
    folder = pathlib.Path(folder)
    failures = 0
    outputs = sorted(folder.glob("case-*.*.out"))
    for out in outputs:
        original = folder / (out.name.split(".")[0] + ".json")
        expected = json.loads(original.read_text(encoding="utf-8"))
        try:
            got = json.loads(out.read_bytes().decode("utf-8"))
        except (ValueError, UnicodeDecodeError) as e:
            print("%s: not JSON: %s" % (out.name, e))
            failures += 1
            continue
        if not same(expected, got):
            print("%s: a different value" % out.name)
            failures += 1
    print("%d outputs, %d failures" % (len(outputs), failures))
    return 1 if failures or not outputs else 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 3 and sys.argv[1] == "check":
        sys.exit(check(sys.argv[2]))
    else:
        sys.exit(__doc__)
