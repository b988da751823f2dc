#!/usr/bin/env python3
"""A relay between an SFTP client and a real sftp-server, to strike at one exact request.

It starts the server given after "--", writes the server's process id to the file given with --pid,
passes every byte on in both directions, logs each request it passes as "<type> <id>" to the file given
with --log, and when the COUNT-th request (1 by default) of the type given with --before arrives, acts
first and only then passes it on:

    stop        SIGSTOP the server: the request waits until the test sends SIGCONT, or forever
    touch PATH  create the file PATH (as another program making the destination)
    cut         end the link instead of passing the request on: the server never sees it
    cut-after   pass the request on, wait for the server's reply, and end the link instead of passing it back
    spoil       put a handle the server never gave in place of the request's own, so the server refuses it

With --hold TYPE it keeps every request of that type from the server until the relay gets SIGUSR1, then
passes them on in order (requests of other types pass meanwhile): the client has all of them on their way
and no reply to any. With --shorten-reads BYTES every READ asks the server
for at most BYTES, so the server answers fewer bytes than the client asked for. With --tight every pipe on
either side holds one page only: nothing queues between client and server beyond one piece the relay holds
in each direction, so a server whose replies nobody reads soon stops reading requests too.

    sftp_relay.py --log FILE [--pid FILE] [--before TYPE [COUNT] ACTION [PATH]] [--hold TYPE]
                  [--shorten-reads BYTES] [--tight] -- SERVER [ARGUMENTS...]
"""

import fcntl
import os
import signal
import struct
import subprocess
import sys
import threading


def main():
    arguments = sys.argv[1:]
    split = arguments.index("--")
    options, server_argv = arguments[:split], arguments[split + 1 :]
    log_path = options[options.index("--log") + 1]
    trigger, count, action, action_path = -1, 1, None, None
    if "--before" in options:
        before = options.index("--before")
        trigger = int(options[before + 1])
        position = before + 2
        if options[position].isdigit():
            count = int(options[position])
            position += 1
        action = options[position]
        action_path = options[position + 1] if action == "touch" else None
    hold_type = int(options[options.index("--hold") + 1]) if "--hold" in options else -1
    shorten = int(options[options.index("--shorten-reads") + 1]) if "--shorten-reads" in options else None

    cut_after = threading.Event()
    server = subprocess.Popen(server_argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    if "--pid" in options:
        with open(options[options.index("--pid") + 1], "w") as pid_file:
            pid_file.write(str(server.pid))
    if "--tight" in options:
        # Later than any size the client set on its own ends, so this one holds.
        for pipe in (0, 1, server.stdin.fileno(), server.stdout.fileno()):
            fcntl.fcntl(pipe, fcntl.F_SETPIPE_SZ, 4096)

    def end(*_):
        try:
            server.send_signal(signal.SIGCONT)
            server.kill()
        except ProcessLookupError:
            pass
        os._exit(0)

    signal.signal(signal.SIGTERM, end)

    def replies():
        while True:
            chunk = os.read(server.stdout.fileno(), 65536)
            if not chunk:
                break
            if cut_after.is_set():
                end()
            os.write(1, chunk)

    threading.Thread(target=replies, daemon=True).start()

    # Every write to the server takes the lock: the release of held requests runs on a thread of its own.
    to_server = threading.Lock()
    held = []
    released = threading.Event()

    def forward(packet):
        with to_server:
            server.stdin.write(packet)
            server.stdin.flush()

    def release():
        released.wait()
        with to_server:
            for packet in held:
                server.stdin.write(packet)
            held.clear()
            server.stdin.flush()

    if hold_type >= 0:
        signal.signal(signal.SIGUSR1, lambda *_: released.set())
        threading.Thread(target=release, daemon=True).start()

    source = sys.stdin.buffer
    while True:
        header = source.read(4)
        if len(header) < 4:
            break
        (length,) = struct.unpack(">I", header)
        body = source.read(length)
        kind = body[0]
        request = struct.unpack(">I", body[1:5])[0] if kind != 1 else 0
        if kind == trigger:
            count -= 1
        if kind == trigger and count == 0:
            if action == "stop":
                os.kill(server.pid, signal.SIGSTOP)
            elif action == "touch":
                with open(action_path, "w") as made:
                    made.write("appeared")
            elif action == "cut":
                with open(log_path, "a") as log:
                    log.write("cut %d %d\n" % (kind, request))
                end()
            elif action == "cut-after":
                cut_after.set()
            elif action == "spoil":
                # The handle string follows type and identifier: four bytes sftp-server never hands out.
                (handle_length,) = struct.unpack(">I", body[5:9])
                body = body[:9] + b"\xff" * handle_length + body[9 + handle_length :]
            trigger = -1
        if kind == 5 and shorten is not None:
            (asked,) = struct.unpack(">I", body[-4:])
            body = body[:-4] + struct.pack(">I", min(asked, shorten))
        # Logged after the action, so a test that sees the line knows the server is stopped.
        with open(log_path, "a") as log:
            log.write("%d %d\n" % (kind, request))
        if kind == hold_type:
            with to_server:
                if not released.is_set():
                    held.append(header + body)
                    continue
        forward(header + body)
    end()


if __name__ == "__main__":
    main()
