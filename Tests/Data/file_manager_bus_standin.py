#!/usr/bin/env python3
"""A stand-in for the desktop's file manager on a private session bus: owns org.freedesktop.FileManager1 and
records every ShowItems call, one line per call with the URIs joined by spaces, then the startup id.

    file_manager_bus_standin.py LOG ADDRESS_FILE

Writes the bus address and its own process id to ADDRESS_FILE (two lines) once it owns the name.
"""

import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.log = log

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        with open(self.log, "a") as out:
            out.write(" ".join(str(uri) for uri in uris) + "\t" + str(startup_id) + "\n")

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup_id):
        self.ShowItems(uris, startup_id)


def main():
    log, address_file = sys.argv[1], sys.argv[2]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    manager = FileManager(bus, log)
    temporary = address_file + ".partial"
    with open(temporary, "w") as out:
        out.write(os.environ["DBUS_SESSION_BUS_ADDRESS"] + "\n" + str(os.getpid()) + "\n")
    os.rename(temporary, address_file)
    GLib.MainLoop().run()
    del name, manager


if __name__ == "__main__":
    main()
