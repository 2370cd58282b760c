#!/usr/bin/python3
"""A media-control client that sends OpenUri calls in a burst.

Usage: openuri-burst.py COUNT URI...

Sends COUNT calls for each URI, in turn, all at once without waiting for
the answers, to org.mpris.MediaPlayer2.brimtone on the session bus; then
waits for every answer and prints "answered N, refused M": the replies, and
the D-Bus errors among them.
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def main():
    count, uris = int(sys.argv[1]), sys.argv[2:]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    loop = GLib.MainLoop()
    answers = {"answered": 0, "refused": 0}
    calls = count * len(uris)

    def done(connection, result):
        answers["answered"] += 1
        try:
            connection.call_finish(result)
        except GLib.Error:
            answers["refused"] += 1
        if answers["answered"] == calls:
            loop.quit()

    for _ in range(count):
        for uri in uris:
            bus.call("org.mpris.MediaPlayer2.brimtone", "/org/mpris/MediaPlayer2",
                     "org.mpris.MediaPlayer2.Player", "OpenUri", GLib.Variant("(s)", (uri,)),
                     None, Gio.DBusCallFlags.NONE, 10000, None, done)
    loop.run()
    print(f"answered {answers['answered']}, refused {answers['refused']}", flush=True)


if __name__ == "__main__":
    main()
