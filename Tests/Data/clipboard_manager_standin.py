#!/usr/bin/env python3
"""A stand-in for a desktop clipboard manager on an X display (python3-xlib): it owns CLIPBOARD_MANAGER and
answers every SAVE_TARGETS request the way a manager does once it has saved the clipboard, and it writes one
line per request to its standard output ("save-targets <requestor window>"). Prints "ready" once it owns the
selection."""
import sys

from Xlib import X, Xatom, display
from Xlib.protocol import event


def main():
    screen_display = display.Display(sys.argv[1])
    window = screen_display.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    manager = screen_display.intern_atom("CLIPBOARD_MANAGER")
    save_targets = screen_display.intern_atom("SAVE_TARGETS")
    window.set_selection_owner(manager, X.CurrentTime)
    screen_display.flush()
    if screen_display.get_selection_owner(manager) != window:
        print("not owner", flush=True)
        return 1
    print("ready", flush=True)
    while True:
        request = screen_display.next_event()
        if request.type != X.SelectionRequest:
            continue
        answered_property = X.NONE
        if request.selection == manager and request.target == save_targets:
            print("save-targets %d" % request.requestor.id, flush=True)
            answered_property = request.property
        notify = event.SelectionNotify(time=request.time, requestor=request.requestor, selection=request.selection,
                                       target=request.target, property=answered_property)
        request.requestor.send_event(notify)
        screen_display.flush()


if __name__ == "__main__":
    sys.exit(main() or 0)
