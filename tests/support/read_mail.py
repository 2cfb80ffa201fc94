#!/usr/bin/env python3
"""Reads a message the way a mail reader does: Python's email package with
policy=email.policy.default.

Usage: read_mail.py [--rfc2047-names] MESSAGE [ATTACHMENT-FILE...]

Prints, one per line:
  defects: none, or each defect found ("WHERE: DefectName"), in the
           message, in each of its headers and in every part and its headers
  lines: the longest line and the longest encoded word, in characters
         without the line end, the number of line ends that are not CRLF and
         the number of other bytes that are not printable ASCII or a tab
         (control bytes, 8-bit bytes)
  from: / to: / cc: each address as [display name] <address>, separated
         by " , " (the name exactly as decoded). With --rfc2047-names the
         names are decoded as RFC 2047 has it (email.header.decode_header:
         the white space between two encoded words is no part of the text),
         which the package's own address parser does not do: it keeps a
         space there
  subject: [the subject]
  attachment: TYPE [file name] and "same" or "different" when compared with
         the ATTACHMENT-FILE given in its place
"""
import re
import sys
from email import message_from_binary_file, message_from_bytes, policy
from email.header import decode_header, make_header
from email.utils import getaddresses


def addresses(header, rfc2047):
    if header is None:
        return "(none)"
    if rfc2047:
        pairs = [(str(make_header(decode_header(name))), address) for name, address in getaddresses([header])]
    else:
        pairs = [(a.display_name, a.addr_spec) for a in header.addresses]
    return " , ".join("[%s] <%s>" % pair for pair in pairs)


def main():
    args = sys.argv[1:]
    rfc2047 = args[:1] == ["--rfc2047-names"]
    if rfc2047:
        args = args[1:]
    raw = open(args[0], "rb").read()
    with open(args[0], "rb") as f:
        m = message_from_binary_file(f, policy=policy.default)
    raw_headers = message_from_bytes(raw, policy=policy.compat32)

    defects = []
    for n, part in enumerate(m.walk()):
        where = "message" if n == 0 else "part %d" % n
        defects += ["%s: %s" % (where, type(d).__name__) for d in part.defects]
        for name, value in part.items():
            defects += ["%s %s: %s" % (where, name, type(d).__name__) for d in getattr(value, "defects", ())]
    print("defects: " + (", ".join(defects) if defects else "none"))

    text = raw.decode("latin-1")
    words = re.findall(r"=\?[^?\s]+\?[bBqQ]\?[^?\s]*\?=", text)
    bare = len(re.findall(r"(?<!\r)\n|\r(?!\n)", text))
    raw_bytes = len(re.findall(r"[^\t\r\n\x20-\x7e]", text))
    print("lines: longest %d, encoded word %d, bare line ends %d, other bytes %d" % (
        max(len(l) for l in text.split("\r\n")), max((len(w) for w in words), default=0), bare, raw_bytes))

    for name in ("From", "To", "Cc"):
        header = raw_headers[name] if rfc2047 else m[name]
        print("%s: %s" % (name.lower(), addresses(header, rfc2047)))
    print("subject: [%s]" % m["Subject"])
    files = args[1:]
    for n, part in enumerate(m.iter_attachments()):
        verdict = ""
        if n < len(files):
            verdict = " same" if part.get_payload(decode=True) == open(files[n], "rb").read() else " different"
        print("attachment: %s [%s]%s" % (part.get_content_type(), part.get_filename(), verdict))


if __name__ == "__main__":
    main()
