#!/usr/bin/env python3
"""An SFTP version 3 server stand-in for what the real sftp-server never sends.

It speaks the wire format with a writer of its own (nothing is shared with the client under test): it
reads framed requests on standard input, answers INIT with VERSION 3, and answers every later request the
way the scenario named on the command line says. Each request it reads is logged as "<type> <id>" (and
each SIGTERM as "TERM") to the file given with --log, so a test can see what the client sent.

    sftp_standin.py [--log FILE] SCENARIO [ARGUMENTS...]
"""

import os
import select
import signal
import struct
import sys
import time

out = sys.stdout.buffer
inp = sys.stdin.buffer
log_path = None


def log(line):
    if log_path:
        with open(log_path, "a") as f:
            f.write(line + "\n")


def u32(value):
    return struct.pack(">I", value & 0xFFFFFFFF)


def string(value):
    if isinstance(value, str):
        value = value.encode()
    return u32(len(value)) + value


def packet(kind, body):
    payload = bytes([kind]) + body
    return u32(len(payload)) + payload


def status(request, code, message=""):
    return packet(101, u32(request) + u32(code) + string(message) + string(""))


def handle(request, value):
    return packet(102, u32(request) + string(value))


def data(request, value):
    return packet(103, u32(request) + string(value))


def attrs(permissions=None):
    if permissions is None:
        return u32(0)
    return u32(4) + u32(permissions)


def name(request, entries):
    body = u32(request) + u32(len(entries))
    for entry_name, long_name, permissions in entries:
        body += string(entry_name) + string(long_name) + attrs(permissions)
    return packet(104, body)


def name_of_length(request, entry_name, length):
    """A NAME reply with one entry whose packet length (from its type byte) is exactly `length`."""
    padding = length - 25 - len(entry_name.encode())
    return name(request, [(entry_name, "x" * padding, 0o100644)])


def send(raw):
    out.write(raw)
    out.flush()


def read_exact(count):
    chunks = b""
    while len(chunks) < count:
        chunk = inp.read(count - len(chunks))
        if not chunk:
            sys.exit(0)
        chunks += chunk
    return chunks


def read_request(read=read_exact):
    (length,) = struct.unpack(">I", read(4))
    body = read(length)
    kind = body[0]
    if kind == 1:
        log("1 -")
        return kind, None, body[1:]
    (request,) = struct.unpack(">I", body[1:5])
    log("%d %d" % (kind, request))
    return kind, request, body[5:]


def path_of(payload):
    (length,) = struct.unpack(">I", payload[:4])
    return payload[4 : 4 + length].decode()


def version(extensions=True):
    body = u32(3)
    if extensions:
        body += string("posix-rename@openssh.com") + string("1")
    return packet(2, body)


FILE = 0o100644
FOLDER = 0o040755


def end_of_file(request):
    return status(request, 1)


def listing(replies):
    """Answers OPENDIR with a handle, READDIR with the given replies (functions of the request id) in turn,
    CLOSE with OK."""
    pending = list(replies)

    def answer(kind, request, payload):
        if kind == 11:
            send(handle(request, "dir-handle"))
        elif kind == 12:
            send(pending.pop(0)(request) if pending else end_of_file(request))
        elif kind == 4:
            send(status(request, 0))
        else:
            send(status(request, 8, "unsupported"))

    return answer


def entries_scenario(total, per_reply):
    replies = []
    made = 0
    while made < total:
        count = min(per_reply, total - made)
        batch = []
        for index in range(made, made + count):
            entry = "." if index == 0 else ".." if index == 1 else "f%d" % index
            batch.append((entry, "", FILE))
        replies.append(lambda request, batch=batch: name(request, batch))
        made += count
    return listing(replies)


def name_replies_scenario(count):
    return listing([lambda request, i=i: name(request, [("f%d" % i, "", FILE)]) for i in range(count)])


def bytes_scenario(total):
    """NAME replies whose lengths, with the closing end-of-file STATUS, add up to `total`."""
    left = total - (len(end_of_file(0)) - 4)
    lengths = []
    while left > 0:
        length = min(16 * 1024 * 1024, left)
        lengths.append(length)
        left -= length
    return listing([lambda request, i=i, n=n: name_of_length(request, "f%d" % i, n) for i, n in enumerate(lengths)])


def empty_name_scenario():
    return listing([lambda request: name(request, [("a", "", FILE)]), lambda request: name(request, [])])


def foreign_id_scenario():
    def answer(kind, request, payload):
        send(status(request - 1, 0))

    return answer


def fixed_reply_scenario(replies_by_type):
    def answer(kind, request, payload):
        make = replies_by_type.get(kind)
        send(make(request) if make else status(request, 8, "unsupported"))

    return answer


def unsafe_tree_scenario():
    """/top holds "ok" (a file) and then "a/b"; everything else answers OK."""

    def answer(kind, request, payload):
        if kind == 11:
            send(handle(request, "h:" + path_of(payload)))
        elif kind == 12:
            h = path_of(payload)
            if h in answered:
                send(status(request, 1, "end"))
            else:
                answered.add(h)
                send(name(request, [(".", "", FOLDER), ("ok", "", FILE), ("a/b", "", FILE)]))
        else:
            send(status(request, 0))

    answered = set()
    return answer


def unsafe_download_scenario():
    """/top holds the folder "sub" (empty) and then "a/b"."""
    listings = {"/top": [("sub", "", FOLDER), ("a/b", "", FILE)], "/top/sub": []}

    def answer(kind, request, payload):
        if kind == 11:
            send(handle(request, path_of(payload)))
        elif kind == 12:
            entries = listings.pop(path_of(payload), None)
            send(name(request, entries) if entries else end_of_file(request))
        else:
            send(status(request, 0))

    return answer


def full_attrs(item):
    return (u32(0xF) + struct.pack(">Q", len(item["data"])) + u32(item["uid"]) + u32(item["gid"])
            + u32(item["mode"]) + u32(1700000000) + u32(1700000000))


def ignored_owner_scenario():
    """A small file system holding /srv/edit.txt ("original", 1000:1000, 0644) whose SETSTAT answers OK but
    applies only the permissions: every file it makes stays owned by 0:0."""
    items = {"/srv": {"mode": 0o040755, "uid": 0, "gid": 0, "data": b""},
             "/srv/edit.txt": {"mode": 0o100644, "uid": 1000, "gid": 1000, "data": b"original"}}
    handles = {}

    def children(folder):
        prefix = folder.rstrip("/") + "/"
        return [p[len(prefix):] for p in items if p.startswith(prefix) and "/" not in p[len(prefix):]]

    def answer(kind, request, payload):
        path = path_of(payload) if kind not in (4, 5, 6, 12, 200) else None
        rest = payload[4 + len(path.encode()):] if path is not None else b""
        if kind == 7:
            item = items.get(path)
            send(packet(105, u32(request) + full_attrs(item)) if item else status(request, 2, "no such file"))
        elif kind == 3:
            (flags,) = struct.unpack(">I", rest[:4])
            if flags & 0x08:
                if path in items:
                    return send(status(request, 4, "exists"))
                items[path] = {"mode": 0o100644, "uid": 0, "gid": 0, "data": b""}
            elif path not in items:
                return send(status(request, 2, "no such file"))
            handles["h%d" % request] = path
            send(handle(request, "h%d" % request))
        elif kind in (5, 6):
            key = path_of(payload)
            offset_at = 4 + len(key.encode())
            (offset,) = struct.unpack(">Q", payload[offset_at:offset_at + 8])
            item = items[handles[key]]
            if kind == 5:
                chunk = item["data"][offset:offset + 65536]
                send(data(request, chunk) if chunk else end_of_file(request))
            else:
                body = payload[offset_at + 12:]
                item["data"] = item["data"][:offset] + body
                send(status(request, 0))
        elif kind == 4:
            handles.pop(path_of(payload), None)
            send(status(request, 0))
        elif kind == 14:
            items[path] = {"mode": 0o040700, "uid": 0, "gid": 0, "data": b""}
            send(status(request, 0))
        elif kind in (13, 15):
            items.pop(path, None)
            send(status(request, 0))
        elif kind == 11:
            handles["d" + path] = path
            send(handle(request, "d" + path))
        elif kind == 12:
            key = path_of(payload)
            folder = handles.pop(key, None)
            if folder is None:
                return send(end_of_file(request))
            handles[key + "!"] = folder
            entries = children(folder)
            if not entries:
                return send(end_of_file(request))
            send(name(request, [(e, "", items[folder.rstrip("/") + "/" + e]["mode"]) for e in entries]))
        elif kind == 9:
            (flags,) = struct.unpack(">I", rest[:4])
            if flags & 0x04:
                offset = 4 + (8 if flags & 1 else 0) + (8 if flags & 2 else 0)
                (mode,) = struct.unpack(">I", rest[offset:offset + 4])
                items[path]["mode"] = (items[path]["mode"] & 0o170000) | (mode & 0o7777)
            send(status(request, 0))
        else:
            send(status(request, 8, "unsupported"))

    return answer


def silent_scenario():
    def answer(kind, request, payload):
        pass

    return answer


def scrambled_byte_block(offset, count):
    return bytes(((i * 31 + (i >> 9)) & 0xFF) for i in range(offset, offset + count))


def scrambled_file(size):
    """Serves one file of `size` bytes (byte i is (i * 31 + i / 512) mod 256) at any path: LSTAT with full
    attributes, OPEN, CLOSE, and READs answered in reverse order of their arrival, each with fewer bytes than
    asked (5000 to 12918) unless the file ends first. It reads its input unbuffered so that it knows when the
    client has sent all it will send before waiting for a reply."""
    pending = []
    buffered = bytearray()

    def take(count):
        while len(buffered) < count:
            chunk = os.read(0, 65536)
            if not chunk:
                sys.exit(0)
            buffered.extend(chunk)
        taken = bytes(buffered[:count])
        del buffered[:count]
        return taken

    def more_coming():
        return len(buffered) > 0 or bool(select.select([0], [], [], 0.05)[0])

    def flush():
        while pending:
            send(pending.pop())

    full = u32(0x0000000F) + struct.pack(">Q", size) + u32(1000) + u32(1000) + u32(FILE) + u32(1700000000) * 2
    read_request(take)
    send(version())
    while True:
        kind, identifier, payload = read_request(take)
        if kind == 5:
            (handle_length,) = struct.unpack(">I", payload[:4])
            offset, asked = struct.unpack(">QI", payload[4 + handle_length : 16 + handle_length])
            if offset >= size:
                pending.append(end_of_file(identifier))
            else:
                give = min(asked, size - offset, 5000 + offset % 7919)
                pending.append(data(identifier, scrambled_byte_block(offset, give)))
            if len(pending) < 16 and more_coming():
                continue
            flush()
            continue
        flush()
        if kind == 7:
            send(packet(105, u32(identifier) + full))
        elif kind == 3:
            send(handle(identifier, "fh"))
        elif kind == 4:
            send(status(identifier, 0))
        else:
            send(status(identifier, 8, "unsupported"))


def short_at_start(size, slow):
    """Serves one file of `size` bytes (byte i is i mod 251) at any path: LSTAT with full attributes, OPEN,
    CLOSE, and each READ in the order it came, with one byte when it starts below `slow` and in full
    otherwise. Each READ is logged as "5 <id> <ahead>": how far its end lies past the bytes served so far
    from the start of the file without a gap, which the client cannot have read beyond."""
    block = bytes(range(251)) * 300
    served = {}
    prefix = 0

    def serve(offset, count):
        nonlocal prefix
        served[offset] = offset + count
        while prefix in served:
            prefix = served.pop(prefix)

    full = u32(0x0000000F) + struct.pack(">Q", size) + u32(1000) + u32(1000) + u32(FILE) + u32(1700000000) * 2
    read_request()
    send(version())
    while True:
        (length,) = struct.unpack(">I", read_exact(4))
        body = read_exact(length)
        kind = body[0]
        (identifier,) = struct.unpack(">I", body[1:5])
        payload = body[5:]
        if kind == 5:
            (handle_length,) = struct.unpack(">I", payload[:4])
            offset, asked = struct.unpack(">QI", payload[4 + handle_length : 16 + handle_length])
            log("5 %d %d" % (identifier, offset + asked - prefix))
            if offset >= size:
                send(end_of_file(identifier))
                continue
            give = 1 if offset < slow else min(asked, size - offset)
            start = offset % 251
            serve(offset, give)
            send(data(identifier, block[start : start + give]))
            continue
        log("%d %d" % (kind, identifier))
        if kind == 7:
            send(packet(105, u32(identifier) + full))
        elif kind == 3:
            send(handle(identifier, "fh"))
        elif kind == 4:
            send(status(identifier, 0))
        else:
            send(status(identifier, 8, "unsupported"))


def main():
    global log_path
    arguments = sys.argv[1:]
    if arguments[:1] == ["--log"]:
        log_path = arguments[1]
        arguments = arguments[2:]
    scenario, rest = arguments[0], arguments[1:]

    if scenario == "ignore-term":
        signal.signal(signal.SIGTERM, lambda *_: log("TERM"))
        log("ready")
        while True:
            time.sleep(1)
    if scenario == "stderr-then-exit":
        sys.stderr.buffer.write(b"e" * int(rest[0]))
        sys.stderr.buffer.flush()
        sys.exit(0)
    if scenario == "exit-with":
        sys.stderr.write(rest[0])
        sys.stderr.flush()
        read_request()
        sys.exit(3)
    if scenario == "scrambled-file":
        scrambled_file(int(rest[0]))
        return
    if scenario == "short-at-start":
        short_at_start(int(rest[0]), int(rest[1]))
        return
    if scenario == "reply-length":
        # After INIT: a length prefix and then `body` bytes of "x", then wait.
        read_request()
        send(u32(int(rest[0])) + b"x" * int(rest[1]))
        inp.read()
        return

    answer = {
        "entries": lambda: entries_scenario(int(rest[0]), int(rest[1])),
        "name-replies": lambda: name_replies_scenario(int(rest[0])),
        "listing-bytes": lambda: bytes_scenario(int(rest[0])),
        "empty-name": empty_name_scenario,
        "foreign-id": foreign_id_scenario,
        "unsafe-tree": unsafe_tree_scenario,
        "unsafe-download": unsafe_download_scenario,
        "ignored-owner": ignored_owner_scenario,
        "silent": silent_scenario,
        "realpath-empty": lambda: fixed_reply_scenario({16: lambda r: name(r, [])}),
        "realpath-ok": lambda: fixed_reply_scenario({16: lambda r: status(r, 0)}),
        "lstat-refused": lambda: fixed_reply_scenario({7: lambda r: status(r, 3, "policy says no")}),
        "lstat-refused-silently": lambda: fixed_reply_scenario({7: lambda r: status(r, 4)}),
        "open-ok": lambda: fixed_reply_scenario({3: lambda r: status(r, 0)}),
        "read-empty": lambda: fixed_reply_scenario({3: lambda r: handle(r, "fh"), 5: lambda r: data(r, b"")}),
        "read-too-long": lambda: fixed_reply_scenario({3: lambda r: handle(r, "fh"), 5: lambda r: data(r, b"x" * 17)}),
        "read-ok": lambda: fixed_reply_scenario({5: lambda r: status(r, 0)}),
        "read-eof": lambda: fixed_reply_scenario({5: lambda r: status(r, 1)}),
        "write-handle": lambda: fixed_reply_scenario({6: lambda r: handle(r, "fh")}),
    }[scenario]()

    kind, request, payload = read_request()
    if kind != 1:
        sys.exit(2)
    send(version(extensions=scenario == "ignored-owner"))
    while True:
        kind, request, payload = read_request()
        answer(kind, request, payload)


if __name__ == "__main__":
    main()
