#!/usr/bin/env python3
"""Cross-checks BoxISO8601DateFormatter against python's datetime.

Writes a few thousand ISO 8601 texts of dates between 1583 and 2400 (calendar,
ordinal and week form, basic and extended, with a time of day, with "Z",
+hh:mm, +hhmm or no zone), each with the moment python computes for it, and
asks the checker program (iso8601_check.cpp) for its moment. Texts without a
zone are read in the current zone: a fixed offset for most, Europe/Berlin
across its daylight-saving changes for a few. Then it compares the week dates
the formatter writes with isocalendar() (every turn of the year in the range),
and its calendar and ordinal output with strftime.

Usage: check_against_python.py CHECKER
"""

import random
import subprocess
import sys
from datetime import date, datetime, timedelta, timezone
from zoneinfo import ZoneInfo

CURRENT_OFFSET = -(3 * 3600 + 30 * 60)  # the fixed current zone: UTC-03:30
EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)


def seconds(moment):
    return int((moment - EPOCH).total_seconds())


def run_checker(checker, lines, zone_offset=None, tz=None):
    args = [checker]
    if zone_offset is not None:
        args += ["--zone-offset", str(zone_offset)]
    env = {"PATH": "/usr/bin:/bin"}
    if tz:
        env["TZ"] = tz
    result = subprocess.run(args, input="\n".join(lines) + "\n", capture_output=True, text=True, env=env,
                            check=True)
    answers = result.stdout.splitlines()
    if len(answers) != len(lines):
        sys.exit(f"checker answered {len(answers)} lines for {len(lines)} questions:\n{result.stderr}")
    return answers


def offset_text(offset, extended):
    sign = "-" if offset < 0 else "+"
    hours, minutes = divmod(abs(offset) // 60, 60)
    return f"{sign}{hours:02d}:{minutes:02d}" if extended else f"{sign}{hours:02d}{minutes:02d}"


def designator(offset):
    if -60 < offset < 60:
        return "Z"
    return offset_text(offset, False)


class Cases:
    """Texts with the moment python computes for each."""

    def __init__(self):
        self.texts = []
        self.expected = []

    def add(self, text, moment):
        self.texts.append(text)
        self.expected.append(seconds(moment))


def date_forms(day):
    """The day in every form, each with python's own reading of that form."""
    year, week, weekday = day.isocalendar()
    yday = day.timetuple().tm_yday
    by_week = date.fromisocalendar(year, week, weekday)
    by_ordinal = datetime.strptime(f"{day.year:04d} {yday:03d}", "%Y %j").date()
    by_calendar = datetime.strptime(f"{day.year:04d}-{day.month:02d}-{day.day:02d}", "%Y-%m-%d").date()
    return [
        (f"{day.year:04d}-{day.month:02d}-{day.day:02d}", by_calendar),
        (f"{day.year:04d}{day.month:02d}{day.day:02d}", by_calendar),
        (f"{day.year:04d}-{yday:03d}", by_ordinal),
        (f"{day.year:04d}{yday:03d}", by_ordinal),
        (f"{year:04d}-W{week:02d}-{weekday}", by_week),
        (f"{year:04d}W{week:02d}{weekday}", by_week),
    ]


def zoned_cases(rng, count):
    """Texts with a zone, and texts without one (read in the fixed current zone)."""
    cases = Cases()
    first, last = date(1583, 1, 1).toordinal(), date(2400, 12, 31).toordinal()
    for _ in range(count):
        day = date.fromordinal(rng.randint(first, last))
        hour, minute, second = rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)
        for text, parsed_day in date_forms(day):
            extended = "-" in text
            time_text = f"{hour:02d}:{minute:02d}:{second:02d}" if extended else f"{hour:02d}{minute:02d}{second:02d}"
            zone_kind = rng.choice(["Z", "offset", "offset", "none"])
            if zone_kind == "Z":
                offset, zone_text = 0, "Z"
            elif zone_kind == "offset":
                offset = rng.choice([-1, 1]) * rng.randint(0, 14 * 4) * 15 * 60
                zone_text = offset_text(offset, extended)
            else:
                offset, zone_text = CURRENT_OFFSET, ""
            zone = timezone(timedelta(seconds=offset))
            moment = datetime(parsed_day.year, parsed_day.month, parsed_day.day, hour, minute, second, tzinfo=zone)
            cases.add(f"{text}T{time_text}{zone_text}", moment)
    return cases


def berlin_cases():
    """Local times in Europe/Berlin on both sides of its daylight-saving changes
    (and in the hour that spring skips, read with the offset before the change);
    the hour that autumn repeats is left out, as either reading is right."""
    berlin = ZoneInfo("Europe/Berlin")
    cases = Cases()
    times = [
        (2013, 3, 30, 12, 0), (2013, 3, 31, 1, 30), (2013, 3, 31, 1, 59), (2013, 3, 31, 2, 30),
        (2013, 3, 31, 3, 0), (2013, 3, 31, 3, 30), (2013, 4, 1, 12, 0),
        (2013, 10, 26, 12, 0), (2013, 10, 27, 1, 30), (2013, 10, 27, 3, 0), (2013, 10, 27, 3, 30),
        (2013, 10, 28, 12, 0), (1996, 10, 27, 4, 0), (2037, 3, 29, 3, 15),
    ]
    for year, month, day, hour, minute in times:
        moment = datetime(year, month, day, hour, minute, tzinfo=berlin)  # fold 0
        yday = moment.timetuple().tm_yday
        cases.add(f"{year:04d}-{month:02d}-{day:02d}T{hour:02d}:{minute:02d}:00", moment)
        cases.add(f"{year:04d}-{yday:03d}T{hour:02d}{minute:02d}", moment)
    return cases


def compare_moments(checker, cases, what, **zone):
    failures = []
    for mode in ("S", "L"):
        answers = run_checker(checker, [f"P {mode} {text}" for text in cases.texts], **zone)
        for text, expected, answer in zip(cases.texts, cases.expected, answers):
            if answer != str(expected):
                failures.append(f"{what} {mode} {text}: python {expected}, ours {answer}")
    return failures


def compare_output(checker, rng):
    failures = []
    questions, expected = [], []
    # Every turn of the year, at noon UTC and at times a zone moves across midnight.
    for year in range(1583, 2401):
        for day in [date(year - 1, 12, d) for d in range(25, 32)] + [date(year, 1, d) for d in range(1, 8)]:
            for hour, offset in ((12, 0), (23, 3600), (0, -3600)):
                moment = datetime(day.year, day.month, day.day, hour, 30, tzinfo=timezone.utc)
                local = moment.astimezone(timezone(timedelta(seconds=offset)))
                iso_year, week, weekday = local.isocalendar()
                questions.append(f"W {seconds(moment)} {offset}")
                expected.append(f"{iso_year}-W{week:02d}-{weekday:02d}")
    # Calendar, ordinal and week output with the time of day, in assorted zones.
    first = seconds(datetime(1583, 1, 1, tzinfo=timezone.utc))
    last = seconds(datetime(2400, 12, 31, tzinfo=timezone.utc))
    for _ in range(1000):
        moment_seconds = rng.randint(first, last)
        offset = rng.choice([0, 30, -30, 3600, -1800, -(3 * 3600 + 30 * 60), 5 * 3600 + 45 * 60, -12 * 3600])
        local = EPOCH + timedelta(seconds=moment_seconds)
        local = local.astimezone(timezone(timedelta(seconds=offset)))
        time_text = f"T{local:%H:%M:%S}{designator(offset)}"
        iso_year, week, weekday = local.isocalendar()
        yday = local.timetuple().tm_yday
        for fmt, text in ((0, f"{local.year:04d}-{local.month:02d}-{local.day:02d}"),
                          (1, f"{local.year:04d}-{yday:03d}"),
                          (2, f"{iso_year}-W{week:02d}-{weekday:02d}")):
            questions.append(f"F {fmt} {moment_seconds} {offset}")
            expected.append(text + time_text)
    answers = run_checker(checker, questions)
    for question, want, answer in zip(questions, expected, answers):
        if answer != want:
            failures.append(f"{question}: python {want}, ours {answer}")
    return failures, len(questions)


def main():
    checker = sys.argv[1]
    rng = random.Random(8601)
    zoned = zoned_cases(rng, 600)
    berlin = berlin_cases()
    failures = compare_moments(checker, zoned, "fixed zone", zone_offset=CURRENT_OFFSET)
    failures += compare_moments(checker, berlin, "Europe/Berlin", tz="Europe/Berlin")
    output_failures, output_count = compare_output(checker, rng)
    failures += output_failures
    total = 2 * (len(zoned.texts) + len(berlin.texts)) + output_count
    for line in failures[:40]:
        print(line)
    print(f"{total} checks, {len(failures)} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
