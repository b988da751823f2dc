#!/usr/bin/env python3
"""Another X client dragging data onto a window: an XDND (version 5) source written from the protocol.

    xdnd_source.py --window WID --x X --y Y --offer TYPE FILE [--offer TYPE FILE ...] --log LOG

Enters the target window, moves to root position (X, Y), and drops when the target accepts, or leaves when it
refuses; serves the drop's selection request with FILE's bytes for the asked type. LOG gets one line per
step: "status accept" or "status refuse", then "sent TYPE" for each type handed over and "finished", or
"left". Exits 0 after either outcome, 2 when the target does not answer in time.
"""

import argparse
import sys
import time

from Xlib import X, Xatom, display, protocol


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--window", type=lambda text: int(text, 0), required=True)
    parser.add_argument("--x", type=int, required=True)
    parser.add_argument("--y", type=int, required=True)
    parser.add_argument("--offer", nargs=2, action="append", metavar=("TYPE", "FILE"), required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    log = open(args.log, "a", buffering=1)
    screen = display.Display()
    root = screen.screen().root
    source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, X.InputOnly, X.CopyFromParent)
    atom = screen.intern_atom
    offers = [(atom(kind), kind, open(path, "rb").read()) for kind, path in args.offer]
    target = screen.create_resource_object("window", args.window)

    selection = atom("XdndSelection")
    source.set_selection_owner(selection, X.CurrentTime)
    if len(offers) > 3:
        source.change_property(atom("XdndTypeList"), Xatom.ATOM, 32, [a for a, _, _ in offers])

    def send(name, data):
        event = protocol.event.ClientMessage(window=target, client_type=atom(name), data=(32, data))
        target.send_event(event, event_mask=0)
        screen.flush()

    types = [a for a, _, _ in offers][:3] + [0] * (3 - min(3, len(offers)))
    send("XdndEnter", [source.id, (5 << 24) | (1 if len(offers) > 3 else 0)] + types)
    send("XdndPosition", [source.id, 0, (args.x << 16) | args.y, X.CurrentTime, atom("XdndActionCopy")])

    deadline = time.monotonic() + 20
    dropped = False
    while time.monotonic() < deadline:
        if not screen.pending_events():
            time.sleep(0.01)
            continue
        event = screen.next_event()
        if event.type == X.ClientMessage and event.client_type == atom("XdndStatus") and not dropped:
            accepted = bool(event.data[1][1] & 1)
            log.write("status accept\n" if accepted else "status refuse\n")
            if not accepted:
                send("XdndLeave", [source.id, 0, 0, 0, 0])
                log.write("left\n")
                return 0
            send("XdndDrop", [source.id, 0, X.CurrentTime, 0, 0])
            dropped = True
        elif event.type == X.SelectionRequest and event.selection == selection:
            data = next((payload for a, _, payload in offers if a == event.target), None)
            kind = next((name for a, name, _ in offers if a == event.target), None)
            property = event.property if event.property != X.NONE else event.target
            if data is not None:
                event.requestor.change_property(property, event.target, 8, data)
                log.write("sent %s\n" % kind)
            else:
                property = X.NONE
            notify = protocol.event.SelectionNotify(time=event.time, requestor=event.requestor,
                                                    selection=event.selection, target=event.target,
                                                    property=property)
            event.requestor.send_event(notify)
            screen.flush()
        elif event.type == X.ClientMessage and event.client_type == atom("XdndFinished"):
            log.write("finished\n")
            return 0
    log.write("timeout\n")
    return 2


if __name__ == "__main__":
    sys.exit(main())
