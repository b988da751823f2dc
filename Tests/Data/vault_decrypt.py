#!/usr/bin/env python3
"""Opens vault-v1.json on its own: reads the file named on the command line and the hexadecimal root key on
standard input, and prints the decrypted payload as JSON. Exit status 2 for a file it cannot open."""
import base64
import json
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

AAD = b"Corvane-local-vault-aad-v1"
SALT = b"Corvane-local-vault-kdf-salt-v1"


def main() -> int:
    root_key = bytes.fromhex(sys.stdin.read().strip())
    if len(root_key) != 32:
        print("root key must be 32 bytes", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as handle:
        envelope = json.loads(handle.read())
    if set(envelope) != {"schemaVersion", "nonce", "ciphertext", "authenticationTag"} or envelope["schemaVersion"] != 1:
        print("not a version 1 envelope", file=sys.stderr)
        return 2
    nonce = base64.b64decode(envelope["nonce"], validate=True)
    ciphertext = base64.b64decode(envelope["ciphertext"], validate=True)
    tag = base64.b64decode(envelope["authenticationTag"], validate=True)
    if len(nonce) != 12 or len(tag) != 16:
        print("bad nonce or tag length", file=sys.stderr)
        return 2
    key = HKDF(algorithm=hashes.SHA256(), length=32, salt=SALT, info=AAD).derive(root_key)
    try:
        plaintext = AESGCM(key).decrypt(nonce, ciphertext + tag, AAD)
    except InvalidTag:
        print("authentication failed", file=sys.stderr)
        return 2
    payload = json.loads(plaintext)
    entries = {name: base64.b64decode(value, validate=True).decode("utf-8", "replace")
               for name, value in payload["entries"].items()}
    print(json.dumps({"schemaVersion": payload["schemaVersion"], "entries": entries,
                      "suppressedLegacyEntries": sorted(payload.get("suppressedLegacyEntries", []))},
                     sort_keys=True))
    return 0


if __name__ == "__main__":
    sys.exit(main())
