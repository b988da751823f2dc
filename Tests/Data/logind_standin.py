#!/usr/bin/env python3
"""A stand-in for org.freedesktop.login1 on a private bus: a manager whose GetSessionByPID names one session
for any process, and a control interface (tw.local.Test.Logind) through which a test makes the manager emit
PrepareForSleep and the session change its Active and LockedHint properties or emit Lock and Unlock.
Prints "ready" once it owns its name."""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = "org.freedesktop.login1.Manager"
SESSION = "org.freedesktop.login1.Session"
PROPERTIES = "org.freedesktop.DBus.Properties"
CONTROL = "tw.local.Test.Logind"
SESSION_PATH = "/org/freedesktop/login1/session/_31"


class Session(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, SESSION_PATH)
        self.properties = {"Active": True, "LockedHint": False}

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return dbus.Boolean(self.properties[str(name)])

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    @dbus.service.signal(SESSION, signature="")
    def Lock(self):
        pass

    @dbus.service.signal(SESSION, signature="")
    def Unlock(self):
        pass


class Manager(dbus.service.Object):
    def __init__(self, bus, session):
        super().__init__(bus, "/org/freedesktop/login1")
        self.session = session
        self.lookups = 0

    @dbus.service.method(MANAGER, in_signature="u", out_signature="o")
    def GetSessionByPID(self, pid):
        self.lookups += 1
        return dbus.ObjectPath(SESSION_PATH)

    @dbus.service.signal(MANAGER, signature="b")
    def PrepareForSleep(self, start):
        pass

    @dbus.service.method(CONTROL, in_signature="b", out_signature="")
    def EmitPrepareForSleep(self, start):
        self.PrepareForSleep(dbus.Boolean(start))

    # `announce` "value" sends the new value, "name" only invalidates it, as logind does for some properties.
    @dbus.service.method(CONTROL, in_signature="sbs", out_signature="")
    def SetSessionProperty(self, name, value, announce):
        self.session.properties[str(name)] = bool(value)
        if announce == "name":
            self.session.PropertiesChanged(SESSION, dbus.Dictionary({}, signature="sv"), [str(name)])
        else:
            self.session.PropertiesChanged(SESSION, dbus.Dictionary({str(name): dbus.Boolean(value)}, signature="sv"),
                                           dbus.Array([], signature="s"))

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def EmitSessionSignal(self, name):
        getattr(self.session, str(name))()


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    name = dbus.service.BusName("org.freedesktop.login1", bus)
    session = Session(bus)
    Manager(bus, session)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
