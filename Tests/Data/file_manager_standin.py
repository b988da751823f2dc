#!/usr/bin/env python3
"""A stand-in for the desktop's file manager on a private bus: it owns org.freedesktop.FileManager1 and
appends one JSON line per ShowItems call ({"uris": [...], "startup": "..."}) to the file named by its second
argument. Prints "ready" once it owns the name."""
import json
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
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    name = dbus.service.BusName(INTERFACE, bus)
    FileManager(bus, sys.argv[2])
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
