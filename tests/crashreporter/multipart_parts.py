#!/usr/bin/env python3
"""Splits a multipart/form-data body with Python's email parser.

Usage: multipart_parts.py CONTENT-TYPE BODY-FILE

Prints one JSON object: {"parts": [{"name", "filename", "type", "encoding",
"data_hex"}, ...], "defects": N}. The parts' bytes are as the parser reads
them (binary parts are not transfer-encoded).
"""
import email.parser
import email.policy
import json
import sys


def main():
    content_type, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        body = f.read()
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    parts = []
    for part in message.iter_parts():
        # Neither base64 nor quoted-printable: the bytes as they came.
        data = part.get_payload(decode=True)
        parts.append({
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_param("filename", header="content-disposition"),
            "type": part.get_content_type(),
            "encoding": part.get("Content-Transfer-Encoding"),
            "data_hex": data.hex(),
        })
    print(json.dumps({"parts": parts, "defects": len(message.defects)}))


if __name__ == "__main__":
    main()
