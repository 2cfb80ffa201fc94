#!/usr/bin/env python3
"""Cross-checks GTLDateTime against python's datetime.

Writes a few thousand RFC 3339 texts (dates between 1583 and 2400, with "Z" or
"z", offsets east and west with minutes, "+00:00", "-00:00" for an unknown
offset, no zone, fractions of one to six digits, "T", "t" or a blank between
date and time, and date-only texts), each with the moment python computes for
it, and asks the checker program (gtl_datetime_check.cpp) for its date and for
the text it writes back. Texts without a known offset are read in the device's
zone, a fixed offset here. Then all-day values of random moments are compared
with the day python's datetime sees in that zone.

Usage: check_against_python.py CHECKER
"""

import random
import subprocess
import sys
from datetime import date, datetime, timedelta, timezone

DEVICE_OFFSET = -(4 * 3600 + 30 * 60)  # the device's zone: UTC-04:30
EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)


def run_checker(checker, lines):
    result = subprocess.run([checker, "--zone-offset", str(DEVICE_OFFSET)], input="\n".join(lines) + "\n",
                            capture_output=True, text=True, check=True)
    answers = result.stdout.splitlines()
    if len(answers) != len(lines):
        sys.exit(f"checker answered {len(answers)} lines for {len(lines)} questions:\n{result.stderr}")
    return answers


def offset_text(offset):
    sign = "-" if offset < 0 else "+"
    hours, minutes = divmod(abs(offset) // 60, 60)
    return f"{sign}{hours:02d}:{minutes:02d}"


def milliseconds(moment):
    return (moment - EPOCH) // timedelta(milliseconds=1)


def cases(rng, count):
    """(text, expected milliseconds since 1970, expected text written back)."""
    out = []
    first, last = date(1583, 1, 1).toordinal(), date(2400, 12, 31).toordinal()
    for _ in range(count):
        day = date.fromordinal(rng.randint(first, last))
        day_text = f"{day.year:04d}-{day.month:02d}-{day.day:02d}"
        if rng.random() < 0.15:
            noon = datetime(day.year, day.month, day.day, 12, tzinfo=timezone.utc)
            out.append((day_text, milliseconds(noon), day_text))
            continue
        hour, minute, second = rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)
        digits = rng.choice([0, 0, 1, 2, 3, 3, 4, 6])
        fraction = "".join(rng.choice("0123456789") for _ in range(digits))
        millis = int((fraction + "000")[:3]) if digits else 0
        seconds_text = f"{second:02d}" + (f".{fraction}" if digits else "")
        kind = rng.choice(["Z", "z", "offset", "offset", "+00:00", "-00:00", "none"])
        if kind in ("Z", "z"):
            offset, zone_text, written_zone = 0, kind, "Z"
        elif kind == "offset":
            offset = rng.choice([-1, 1]) * rng.randint(1, 14 * 4) * 15 * 60
            zone_text = written_zone = offset_text(offset)
        elif kind == "+00:00":
            offset, zone_text, written_zone = 0, "+00:00", "+00:00"
        else:
            offset, zone_text, written_zone = DEVICE_OFFSET, ("-00:00" if kind == "-00:00" else ""), "-00:00"
        separator = rng.choice(["T", "T", "t", " "])
        text = f"{day_text}{separator}{hour:02d}:{minute:02d}:{seconds_text}{zone_text}"
        moment = datetime(day.year, day.month, day.day, hour, minute, second,
                          tzinfo=timezone(timedelta(seconds=offset))) + timedelta(milliseconds=millis)
        written = f"{day_text}T{hour:02d}:{minute:02d}:{second:02d}" + (f".{millis:03d}" if millis else "") + written_zone
        out.append((text, milliseconds(moment), written))
    return out


def main():
    checker = sys.argv[1]
    rng = random.Random(3339)
    failures = []

    texts = cases(rng, 3000)
    dates = run_checker(checker, [f"D {text}" for text, _, _ in texts])
    written = run_checker(checker, [f"R {text}" for text, _, _ in texts])
    for (text, expected, expected_text), got, got_text in zip(texts, dates, written):
        if got != str(expected):
            failures.append(f"date of {text!r}: python {expected}, ours {got}")
        if got_text != expected_text:
            failures.append(f"text of {text!r}: expected {expected_text}, ours {got_text}")

    device = timezone(timedelta(seconds=DEVICE_OFFSET))
    first = int((datetime(1583, 1, 1, tzinfo=timezone.utc) - EPOCH).total_seconds())
    last = int((datetime(2400, 12, 31, tzinfo=timezone.utc) - EPOCH).total_seconds())
    moments = [rng.randint(first, last) + rng.choice([0, 0.25, 0.999]) for _ in range(1000)]
    all_day = run_checker(checker, [f"A {moment!r}" for moment in moments])
    for moment, got in zip(moments, all_day):
        local = (EPOCH + timedelta(seconds=moment)).astimezone(device)
        expected = f"{local.year:04d}-{local.month:02d}-{local.day:02d}"
        if got != expected:
            failures.append(f"all-day value of {moment}: python {expected}, ours {got}")

    for line in failures[:40]:
        print(line)
    print(f"{2 * len(texts) + len(moments)} checks, {len(failures)} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
