#!/usr/bin/env python3
"""An independent sealer and opener of encrypted sync records and vault key envelopes, written from their
byte layouts alone (python3-cryptography's HKDF and AES-GCM, python3-argon2's hash_secret_raw).

Reads one JSON request on standard input and writes one JSON reply on standard output. Byte strings travel
as hexadecimal, records and envelopes in their JSON form (UUIDs as text, byte strings as Base64, dates as
seconds since 1970). A reply is {"error": "authenticationFailed"} when a box does not open.
"""
import base64
import json
import struct
import sys
import uuid

from argon2.low_level import Type, hash_secret_raw
from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

RECORD_AAD_LABEL = b"corvane.record.aad.1"
RECORD_KEY_SALT = b"corvane.record.hkdf.1"
ENVELOPE_AAD_LABEL = b"corvane.envelope.aad.1"
RECOVERY_WRAPPING_INFO = b"corvane.recovery.wrap.1"


def prefixed(data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + data


def uuid_bytes(text: str) -> bytes:
    return uuid.UUID(text).bytes


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode("ascii")


def unb64(text: str) -> bytes:
    return base64.b64decode(text, validate=True)


def hkdf(ikm: bytes, salt: bytes, info: bytes) -> bytes:
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(ikm)


def open_box(key: bytes, nonce: bytes, ciphertext: bytes, tag: bytes, aad: bytes) -> bytes:
    # The cryptography package would accept other nonce lengths; a record or envelope never has them.
    if len(nonce) != 12 or len(tag) != 16:
        raise InvalidTag()
    return AESGCM(key).decrypt(nonce, ciphertext + tag, aad)


def record_aad(owner: str, fields: dict) -> bytes:
    return (RECORD_AAD_LABEL + b"\x00"
            + prefixed(owner.encode("utf-8"))
            + uuid_bytes(fields["id"])
            + prefixed(fields["recordType"].encode("utf-8"))
            + struct.pack(">I", fields["formatVersion"])
            + struct.pack(">I", fields["keyVersion"])
            + struct.pack(">Q", fields["revision"])
            + uuid_bytes(fields["modifiedByDeviceID"])
            + (b"\x01" if fields["deleted"] else b"\x00"))


def seal_record(request: dict) -> dict:
    fields = dict(request["record"])
    aad = record_aad(request["ownerUID"], fields)
    key = hkdf(bytes.fromhex(request["masterKey"]), RECORD_KEY_SALT, aad)
    nonce = bytes.fromhex(request["nonce"])
    sealed = AESGCM(key).encrypt(nonce, bytes.fromhex(request["plaintext"]), aad)
    fields.update(ciphertext=b64(sealed[:-16]), authenticationTag=b64(sealed[-16:]), nonce=b64(nonce))
    return {"record": fields}


def open_record(request: dict) -> dict:
    record = request["record"]
    aad = record_aad(request["ownerUID"], record)
    key = hkdf(bytes.fromhex(request["masterKey"]), RECORD_KEY_SALT, aad)
    plaintext = open_box(key, unb64(record["nonce"]), unb64(record["ciphertext"]), unb64(record["authenticationTag"]), aad)
    return {"plaintext": plaintext.hex()}


def envelope_aad(owner: str, envelope: dict) -> bytes:
    derivation = envelope["derivation"]
    return (ENVELOPE_AAD_LABEL + b"\x00"
            + uuid_bytes(envelope["id"])
            + prefixed(owner.encode("utf-8"))
            + prefixed(envelope["wrappingMethod"].encode("utf-8"))
            + prefixed(derivation["algorithm"].encode("utf-8"))
            + prefixed(unb64(derivation["salt"]))
            + struct.pack(">Q", derivation["operationsLimit"])
            + struct.pack(">Q", derivation["memoryLimitBytes"])
            + struct.pack(">I", envelope["masterKeyVersion"])
            + struct.pack(">I", 1))


def wrapping_key(envelope: dict, secret: bytes) -> bytes:
    derivation = envelope["derivation"]
    salt = unb64(derivation["salt"])
    if envelope["wrappingMethod"] == "passphrase":
        return hash_secret_raw(secret, salt, time_cost=derivation["operationsLimit"],
                               memory_cost=derivation["memoryLimitBytes"] // 1024, parallelism=1, hash_len=32,
                               type=Type.ID, version=19)
    return hkdf(secret, salt, RECOVERY_WRAPPING_INFO)


def seal_envelope(request: dict) -> dict:
    envelope = dict(request["envelope"])
    aad = envelope_aad(request["ownerUID"], envelope)
    key = wrapping_key(envelope, bytes.fromhex(request["secret"]))
    nonce = bytes.fromhex(request["nonce"])
    sealed = AESGCM(key).encrypt(nonce, bytes.fromhex(request["masterKey"]), aad)
    envelope.update(ciphertext=b64(sealed[:-16]), authenticationTag=b64(sealed[-16:]), nonce=b64(nonce), formatVersion=1)
    return {"envelope": envelope}


def open_envelope(request: dict) -> dict:
    envelope = request["envelope"]
    if envelope["formatVersion"] != 1:
        return {"error": "unsupportedFormat"}
    aad = envelope_aad(request["ownerUID"], envelope)
    key = wrapping_key(envelope, bytes.fromhex(request["secret"]))
    master_key = open_box(key, unb64(envelope["nonce"]), unb64(envelope["ciphertext"]), unb64(envelope["authenticationTag"]), aad)
    return {"masterKey": master_key.hex(), "version": envelope["masterKeyVersion"]}


OPERATIONS = {
    "sealRecord": seal_record,
    "openRecord": open_record,
    "sealEnvelope": seal_envelope,
    "openEnvelope": open_envelope,
}


def main() -> int:
    request = json.loads(sys.stdin.read())
    try:
        reply = OPERATIONS[request["op"]](request)
    except InvalidTag:
        reply = {"error": "authenticationFailed"}
    sys.stdout.write(json.dumps(reply))
    return 0


if __name__ == "__main__":
    sys.exit(main())
