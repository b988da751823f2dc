# A raw TCP client for the loopback listener's tests: sends the given pieces to 127.0.0.1:PORT with a pause
# between them, then prints what came back (or "<closed>"/"<open>" when nothing did). Reads its orders as JSON
# on standard input: {"port": P, "pieces": ["<hex bytes>"], "pause": 0.05, "wait": 2.0, "reset": false}.
import json
import socket
import struct
import sys
import time

orders = json.load(sys.stdin)
connection = socket.create_connection(("127.0.0.1", orders["port"]))
for index, piece in enumerate(orders["pieces"]):
    if index:
        time.sleep(orders.get("pause", 0.05))
    connection.sendall(bytes.fromhex(piece))
if orders.get("reset"):
    # Gone before the reply: the close sends a reset instead of a FIN.
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    connection.close()
    print("<reset>")
    sys.exit(0)
connection.settimeout(orders.get("wait", 2.0))
received = b""
try:
    while True:
        chunk = connection.recv(65536)
        if not chunk:
            break
        received += chunk
except socket.timeout:
    print("<open>" if not received else received.decode("utf-8", "replace"), end="")
    sys.exit(0)
except ConnectionResetError:
    pass
print(received.decode("utf-8", "replace") if received else "<closed>", end="")
