#!/usr/bin/env python3
"""A stand-in for org.freedesktop.PolicyKit1 on a private bus. It answers CheckAuthorization as told through
its control interface (tw.local.Test.Polkit), records every request, and honours CancelCheckAuthorization.
Prints "ready" once it owns its names."""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

AUTHORITY = "org.freedesktop.PolicyKit1.Authority"
CONTROL = "tw.local.Test.Polkit"


class Authority(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/PolicyKit1/Authority")
        self.answer = "authorize"
        self.requests = []
        self.pending = {}

    @dbus.service.method(AUTHORITY, in_signature="(sa{sv})sa{ss}us", out_signature="(bba{ss})",
                         sender_keyword="sender", async_callbacks=("reply", "error"))
    def CheckAuthorization(self, subject, action_id, details, flags, cancellation_id, sender, reply, error):
        kind, subject_details = subject
        self.requests.append({
            "sender": str(sender),
            "subjectKind": str(kind),
            "subjectDetails": {str(k): str(v) for k, v in subject_details.items()},
            "actionID": str(action_id),
            "details": {str(k): str(v) for k, v in details.items()},
            "flags": int(flags),
            "cancellationID": str(cancellation_id),
        })
        answer = self.answer
        if answer == "authorize":
            reply((True, False, {}))
        elif answer == "deny":
            reply((False, False, {}))
        elif answer == "dismiss":
            reply((False, False, {"polkit.dismissed": "true"}))
        elif answer == "challenge":
            reply((False, True, {}))
        elif answer == "fail":
            error(dbus.DBusException("not allowed", name="org.freedesktop.PolicyKit1.Error.Failed"))
        else:  # "wait": held until cancelled or released
            self.pending[str(cancellation_id)] = (str(sender), error, reply)

    @dbus.service.method(AUTHORITY, in_signature="s", out_signature="", sender_keyword="sender")
    def CancelCheckAuthorization(self, cancellation_id, sender):
        held = self.pending.get(str(cancellation_id))
        if held is None or held[0] != str(sender):
            raise dbus.DBusException("no such check", name="org.freedesktop.PolicyKit1.Error.Failed")
        del self.pending[str(cancellation_id)]
        held[1](dbus.DBusException("cancelled", name="org.freedesktop.PolicyKit1.Error.Cancelled"))

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def SetAnswer(self, answer):
        self.answer = str(answer)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="u")
    def Release(self, answer):
        """Answers every held check as SetAnswer would have; returns how many there were."""
        held, self.pending = self.pending, {}
        for _, error, reply in held.values():
            if answer == "authorize":
                reply((True, False, {}))
            elif answer == "challenge":
                reply((False, True, {}))
            elif answer == "deny":
                reply((False, False, {}))
            else:
                error(dbus.DBusException("not allowed", name="org.freedesktop.PolicyKit1.Error.Failed"))
        return len(held)

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Requests(self):
        return json.dumps(self.requests)

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def PendingCount(self):
        return len(self.pending)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    name = dbus.service.BusName("org.freedesktop.PolicyKit1", bus)
    authority = Authority(bus)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
