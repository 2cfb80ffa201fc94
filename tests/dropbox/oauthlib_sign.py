#!/usr/bin/env python3
"""Signs OAuth 1.0 requests with python3-oauthlib, an independent
implementation, to compare with ours.

Reads a JSON array of cases from standard input, each
  {"method": "GET", "url": "...", "params": [[name, value], ...],
   "consumer_secret": "...", "token_secret": "..."}
and writes a JSON array of {"base_string", "hmac_sha1", "plaintext"}.
"""

import json
import sys

from oauthlib.oauth1.rfc5849 import signature


def sign(case):
    params = [(name, value) for name, value in case["params"]]
    normalized = signature.normalize_parameters(params)
    base = signature.signature_base_string(case["method"].upper(), signature.base_string_uri(case["url"]),
                                           normalized)
    secret, token_secret = case["consumer_secret"], case["token_secret"]
    return {
        "base_string": base,
        "hmac_sha1": signature.sign_hmac_sha1(base, secret, token_secret),
        "plaintext": signature.sign_plaintext(secret, token_secret),
    }


json.dump([sign(case) for case in json.load(sys.stdin)], sys.stdout)
