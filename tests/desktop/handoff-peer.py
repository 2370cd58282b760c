#!/usr/bin/python3
"""A process on the session bus that is no player, where a start looks for one.

Usage: handoff-peer.py LOCK MARK ANSWER

LOCK is the session's player lock file, which the peer holds (an flock, as
the player takes it) with MARK written in it ("S", "R" or "" for none); "-"
leaves the lock alone. ANSWER is how it answers the hand-off's calls once it
owns org.brimtone.Brimtone: "string" (a reply with a string in it), "error",
"silent" (no answer at all) or "empty" (the reply a player gives); "none"
takes no name. Runs until killed.
"""
import fcntl
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

# GDBus sends only the replies its description of the methods allows.
INTERFACE = """
<node>
  <interface name="org.brimtone.Brimtone.HandOff">
    <method name="OpenFile">
      <arg type="ay" name="name" direction="in"/>
      <arg type="x" name="deadline" direction="in"/>
      {reply}
    </method>
    <method name="Raise">
      <arg type="x" name="deadline" direction="in"/>
      {reply}
    </method>
  </interface>
</node>
"""


def main():
    lock_path, mark, answer = sys.argv[1:4]
    if lock_path != "-":
        fd = os.open(lock_path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        os.ftruncate(fd, 0)
        os.pwrite(fd, mark.encode(), 0)

    unanswered = []

    def on_call(_connection, _sender, _path, _interface, _method, _parameters, invocation):
        if answer == "string":
            invocation.return_value(GLib.Variant("(s)", ("taken",)))
        elif answer == "error":
            invocation.return_dbus_error("org.example.Error.Refused", "not a player")
        elif answer == "empty":
            invocation.return_value(None)
        else:
            unanswered.append(invocation)

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    loop = GLib.MainLoop()
    if answer != "none":
        reply = '<arg type="s" name="answer" direction="out"/>' if answer == "string" else ""
        node = Gio.DBusNodeInfo.new_for_xml(INTERFACE.format(reply=reply))
        bus.register_object("/org/brimtone/Brimtone", node.interfaces[0], on_call, None, None)
        Gio.bus_own_name_on_connection(
            bus, "org.brimtone.Brimtone", Gio.BusNameOwnerFlags.DO_NOT_QUEUE, None,
            lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
