#!/usr/bin/python3
"""A stand-in for the desktop's keyring unlock prompt, on a private session bus.

gnome-keyring asks the system prompter (org.gnome.keyring.SystemPrompter) to show its unlock dialog and
waits for the answer. This stand-in owns that name, takes every prompt it is asked to show and holds it,
as a person would who looks at the dialog, until the test answers it: with a password (carried back
through gcr's own secret exchange, so the keyring really unlocks) or by dismissing it.

Usage: keyring_prompter_standin.py BUS_ADDRESS
Prints "ready" once both names are owned. Control interface tw.local.Test.Prompter at "/":
  PromptsShown() -> i   prompts shown so far
  HeldPrompts() -> i    prompts shown and not yet answered
  Answer(s password)    answers every held prompt with the password
  Dismiss()             closes every held prompt unanswered
"""
import sys

import dbus
import dbus.bus
import dbus.mainloop.glib
import dbus.service
import gi

gi.require_version("Gcr", "3")
from gi.repository import GLib, Gcr  # noqa: E402

PROMPTER = "org.gnome.keyring.internal.Prompter"
CALLBACK = "org.gnome.keyring.internal.Prompter.Callback"
CONTROL = "tw.local.Test.Prompter"


class Prompt:
    def __init__(self, caller, path):
        self.caller = caller
        self.path = path
        self.exchange = Gcr.SecretExchange.new(None)
        self.held = False


class Prompter(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/gnome/keyring/Prompter")
        self.bus = bus
        self.prompts = {}
        self.shown = 0

    def callback(self, prompt, method, *arguments):
        target = self.bus.get_object(prompt.caller, prompt.path)
        getattr(target, method)(*arguments, dbus_interface=CALLBACK, reply_handler=lambda *a: None,
                                error_handler=lambda error: None)

    def reply(self, prompt, answer, exchange):
        self.callback(prompt, "PromptReady", answer, dbus.Dictionary({}, signature="sv"), exchange)

    @dbus.service.method(PROMPTER, in_signature="o", out_signature="", sender_keyword="sender")
    def BeginPrompting(self, path, sender=None):
        prompt = Prompt(sender, path)
        self.prompts[str(path)] = prompt
        # Ready at once: the first exchange carries the prompter's public key.
        GLib.idle_add(lambda: self.reply(prompt, "", prompt.exchange.begin()) and False)

    @dbus.service.method(PROMPTER, in_signature="osa{sv}s", out_signature="", sender_keyword="sender")
    def PerformPrompt(self, path, kind, properties, exchange, sender=None):
        prompt = self.prompts.get(str(path))
        if prompt is None:
            return
        prompt.exchange.receive(exchange)
        prompt.held = True
        self.shown += 1

    @dbus.service.method(PROMPTER, in_signature="o", out_signature="", sender_keyword="sender")
    def StopPrompting(self, path, sender=None):
        prompt = self.prompts.pop(str(path), None)
        if prompt is not None:
            self.callback(prompt, "PromptDone")

    def held(self):
        return [prompt for prompt in self.prompts.values() if prompt.held]


class Control(dbus.service.Object):
    def __init__(self, bus, prompter):
        super().__init__(bus, "/")
        self.prompter = prompter

    @dbus.service.method(CONTROL, in_signature="", out_signature="i")
    def PromptsShown(self):
        return self.prompter.shown

    @dbus.service.method(CONTROL, in_signature="", out_signature="i")
    def HeldPrompts(self):
        return len(self.prompter.held())

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def Answer(self, password):
        for prompt in self.prompter.held():
            prompt.held = False
            self.prompter.reply(prompt, "yes", prompt.exchange.send(password, -1))

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def Dismiss(self):
        for prompt in self.prompter.held():
            prompt.held = False
            self.prompter.prompts.pop(str(prompt.path), None)
            self.prompter.callback(prompt, "PromptDone")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    prompter = Prompter(bus)
    control = Control(bus, prompter)
    names = [dbus.service.BusName("org.gnome.keyring.SystemPrompter", bus),
             dbus.service.BusName(CONTROL, bus)]
    print("ready", flush=True)
    loop = GLib.MainLoop()
    # Ends with the bus.
    bus.call_on_disconnection(lambda connection: loop.quit())
    loop.run()
    del names, control


if __name__ == "__main__":
    main()
