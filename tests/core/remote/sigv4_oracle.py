#!/usr/bin/env python3
"""Reference Signature Version 4 values from botocore, for the signing tests.

Reads a JSON list of requests on standard input; each has url (already encoded, as
sent), method, headers (name -> value, without Authorization), access_key, secret_key,
region and timestamp (yyyyMMddTHHmmssZ). Prints a JSON list of
{"canonical": ..., "authorization": ...}.
"""
import json
import sys

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

out = []
for item in json.load(sys.stdin):
    request = AWSRequest(method=item["method"], url=item["url"], headers=item["headers"])
    request.context["timestamp"] = item["timestamp"]
    auth = S3SigV4Auth(Credentials(item["access_key"], item["secret_key"]), "s3", item["region"])
    canonical = auth.canonical_request(request)
    string_to_sign = auth.string_to_sign(request, canonical)
    signature = auth.signature(string_to_sign, request)
    scope = auth.scope(request)
    headers = auth.signed_headers(auth.headers_to_sign(request))
    out.append({
        "canonical": canonical,
        "authorization": "AWS4-HMAC-SHA256 Credential=%s, SignedHeaders=%s, Signature=%s" % (scope, headers, signature),
    })
json.dump(out, sys.stdout)
