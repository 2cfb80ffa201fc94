#!/usr/bin/env python3
"""Reads a crash record with Python's own JSON parser and prints it flat.

Usage: record_summary.py RECORD

Output, one line each:
  lines<TAB>N                 how many lines the file has
  order<TAB>ok | <problem>    every line one JSON object with one key, in the
                              21 record names' order
  <path><TAB><value>          every value; path and value are JSON texts, the
                              path the keys and indices joined by "/", and
                              every object or array also has "<path>/#" with
                              its size
A line that is not JSON makes the script fail.
"""
import json
import sys

NAMES = ["schema", "mach_exception", "signal", "identity", "build", "process_info",
         "external_process_info", "host", "executable", "binary_images", "exception", "threads",
         "thread_state", "process_stats", "thread_names", "dispatch_queue_names", "runtime",
         "storage", "user", "log", "custom_attributes"]


def emit(path, value):
    text = "/".join(path)
    if isinstance(value, dict):
        print(json.dumps(text + "/#", ensure_ascii=False) + "\t" + str(len(value)))
        for key, item in value.items():
            emit(path + [key], item)
    elif isinstance(value, list):
        print(json.dumps(text + "/#", ensure_ascii=False) + "\t" + str(len(value)))
        for index, item in enumerate(value):
            emit(path + [str(index)], item)
    else:
        print(json.dumps(text, ensure_ascii=False) + "\t" + json.dumps(value, ensure_ascii=False))


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    lines = data.decode("utf-8").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    print("lines\t%d" % len(lines))
    records = [json.loads(line) for line in lines]
    problem = "ok"
    for index, record in enumerate(records):
        if not isinstance(record, dict) or len(record) != 1:
            problem = "line %d is not an object with one key" % (index + 1)
            break
        name = next(iter(record))
        if index >= len(NAMES) or name != NAMES[index]:
            problem = "line %d is %s" % (index + 1, name)
            break
    print("order\t" + problem)
    for record in records:
        for name, value in record.items():
            emit([name], value)


if __name__ == "__main__":
    main()
