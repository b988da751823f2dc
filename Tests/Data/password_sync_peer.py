#!/usr/bin/env python3
"""An independent computation of saved-password record identifiers and content digests, written from their
definitions alone with hashlib and hmac (HKDF-SHA256 of RFC 5869 by hand).

Reads {"masterKey": hex, "hosts": [UUID text], "digests": [{"hostID": UUID text, "password": hex}]} on
standard input; writes {"recordIDs": [upper-case UUID text], "digests": [hex]} on standard output.
"""
import hashlib
import hmac
import json
import sys
import uuid

RECORD_ID_LABEL = b"corvane.password.recordid.1"
DIGEST_LABEL = b"corvane.password.digest.1"
DIGEST_SALT = b"corvane.password.digest.salt.1"


def record_id(host: str) -> str:
    digest = bytearray(hashlib.sha256(RECORD_ID_LABEL + uuid.UUID(host).bytes).digest()[:16])
    digest[6] = (digest[6] & 0x0F) | 0x50
    digest[8] = (digest[8] & 0x3F) | 0x80
    return str(uuid.UUID(bytes=bytes(digest))).upper()


def hkdf(ikm: bytes, salt: bytes, info: bytes, length: int) -> bytes:
    prk = hmac.new(salt, ikm, hashlib.sha256).digest()
    block, out, counter = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        out += block
        counter += 1
    return out[:length]


def content_digest(master_key: bytes, host: str, password: bytes) -> str:
    key = hkdf(master_key, DIGEST_SALT, DIGEST_LABEL + uuid.UUID(host).bytes, 32)
    return hmac.new(key, password, hashlib.sha256).hexdigest()


def main() -> int:
    request = json.load(sys.stdin)
    master_key = bytes.fromhex(request["masterKey"])
    reply = {
        "recordIDs": [record_id(host) for host in request["hosts"]],
        "digests": [content_digest(master_key, item["hostID"], bytes.fromhex(item["password"]))
                    for item in request["digests"]],
    }
    json.dump(reply, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
