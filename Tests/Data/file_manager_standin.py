#!/usr/bin/env python3
"""A stand-in for the desktop's file manager: it owns org.freedesktop.FileManager1 and appends one JSON line
per ShowItems or ShowFolders call ({"uris": [...], "startup": "..."}) to LOG.

    file_manager_standin.py LOG [ADDRESS]

It serves the bus at ADDRESS, else the session bus, and prints that bus's address once it owns the name."""
import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.log = log

    @dbus.service.method(INTERFACE, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup):
        with open(self.log, "a", encoding="utf-8") as out:
            out.write(json.dumps({"uris": [str(u) for u in uris], "startup": str(startup)}) + "\n")

    @dbus.service.method(INTERFACE, in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup):
        self.ShowItems(uris, startup)


def main():
    log = sys.argv[1]
    address = sys.argv[2] if len(sys.argv) > 2 else os.environ["DBUS_SESSION_BUS_ADDRESS"]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    name = dbus.service.BusName(INTERFACE, bus, do_not_queue=True)
    manager = FileManager(bus, log)
    print(address, flush=True)
    GLib.MainLoop().run()
    del name, manager


if __name__ == "__main__":
    main()
