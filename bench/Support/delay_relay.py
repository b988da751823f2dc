#!/usr/bin/env python3
"""A relay that delays every byte by the same time in each direction, and limits nothing else: what it
reads is stamped and passed on once its time has come, so the link keeps its rate and gains a round trip of
twice the delay.

    delay_relay.py MILLISECONDS -- COMMAND [ARGUMENTS...]
        starts COMMAND and relays between this process's standard input and output and the command's
    delay_relay.py MILLISECONDS --listen PORT_FILE --to PORT
        accepts connections on 127.0.0.1 (a free port, written to PORT_FILE) and relays each to 127.0.0.1:PORT
"""

import collections
import os
import socket
import subprocess
import sys
import threading
import time


def pump(read, write, delay, done=None):
    """Moves bytes from `read` to `write`, each piece `delay` seconds after it came."""
    queue = collections.deque()
    ready = threading.Condition()

    def writer():
        while True:
            with ready:
                while not queue:
                    ready.wait()
                due, piece = queue.popleft()
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            if piece is None:
                if done:
                    done()
                return
            try:
                write(piece)
            except OSError:
                return

    threading.Thread(target=writer, daemon=True).start()
    while True:
        try:
            piece = read()
        except OSError:
            piece = b""
        with ready:
            queue.append((time.monotonic() + delay, piece or None))
            ready.notify()
        if not piece:
            return


def write_all(fd):
    def write(piece):
        view = memoryview(piece)
        while view:
            view = view[os.write(fd, view) :]

    return write


def relay_command(delay, command):
    child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    to_child = child.stdin.fileno()
    from_child = child.stdout.fileno()
    threading.Thread(
        target=pump, args=(lambda: os.read(from_child, 65536), write_all(1), delay, lambda: os._exit(0)), daemon=True
    ).start()
    pump(lambda: os.read(0, 65536), write_all(to_child), delay, lambda: os.close(to_child))
    child.wait()


def relay_connection(delay, accepted, port):
    upstream = socket.create_connection(("127.0.0.1", port))
    for sock in (accepted, upstream):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def closing(sock):
        return lambda: sock.shutdown(socket.SHUT_WR)

    threading.Thread(
        target=pump, args=(lambda: upstream.recv(65536), accepted.sendall, delay, closing(accepted)), daemon=True
    ).start()
    threading.Thread(
        target=pump, args=(lambda: accepted.recv(65536), upstream.sendall, delay, closing(upstream)), daemon=True
    ).start()


def relay_port(delay, port_file, port):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    with open(port_file + ".part", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".part", port_file)
    while True:
        accepted, _ = listener.accept()
        relay_connection(delay, accepted, port)


def main():
    delay = int(sys.argv[1]) / 1000.0
    rest = sys.argv[2:]
    if rest[0] == "--":
        relay_command(delay, rest[1:])
    elif rest[0] == "--listen":
        relay_port(delay, rest[1], int(rest[rest.index("--to") + 1]))


if __name__ == "__main__":
    main()
