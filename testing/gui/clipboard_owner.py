#!/usr/bin/env python3
"""A program that copied something of several kinds at once, for the GUI checks: it owns the
desktop's clipboard and offers each target named on the command line with the bytes of its file,
as a web browser's "Copy image" offers the picture and its HTML side by side (xclip offers one
target only).

    clipboard_owner.py <target>=<file>...

Runs under a Python with GTK 3's bindings (python3-gi). It writes "ready" once it owns the
clipboard ("failed" if it could not take it) and ends when another program takes the clipboard
or on SIGTERM.
"""
import signal
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    offers = []
    for arg in sys.argv[1:]:
        target, path = arg.split("=", 1)
        with open(path, "rb") as f:
            offers.append((target, f.read()))
    owner = Gtk.Invisible()
    owner.realize()
    clipboard = Gdk.Atom.intern("CLIPBOARD", False)
    for info, (target, _) in enumerate(offers):
        Gtk.selection_add_target(owner, clipboard, Gdk.Atom.intern(target, False), info)

    def give(_widget, selection, info, _time):
        target, data = offers[info]
        selection.set(Gdk.Atom.intern(target, False), 8, data)

    owner.connect("selection-get", give)
    owner.connect("selection-clear-event", lambda *_: Gtk.main_quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    taken = Gtk.selection_owner_set(owner, clipboard, Gdk.CURRENT_TIME)
    print("ready" if taken else "failed", flush=True)
    if taken:
        Gtk.main()


if __name__ == "__main__":
    main()
