#!/usr/bin/env python3
"""A file manager's window as far as a drag of files goes, for the GUI checks: one square that,
dragged with the first button, offers the files named on the command line as "text/uri-list" (what
a file manager's drag offers), over XDND to whatever window the pointer releases it on.

    drag_source.py <x> <y> <file>...

Runs under a Python with GTK 3's bindings (python3-gi). The window is 160 x 160, titled
"drag-source", at (x, y). It writes one line for each thing that happens, flushed at once:
"ready" once it is on the screen, "data" each time the drop target asks for the files, "end
<action>" when a drag ends (the action the target took, "none" for none) and "failed <reason>" when
a drag fails; it ends on SIGTERM.
"""
import signal
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

SIDE = 160


def say(line):
    print(line, flush=True)


def main():
    x, y, paths = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    window = Gtk.Window(title="drag-source")
    window.set_default_size(SIDE, SIDE)
    window.move(x, y)
    square = Gtk.EventBox()
    square.add(Gtk.Label(label="\n".join(p.rsplit("/", 1)[-1] for p in paths)))
    window.add(square)
    square.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                           Gdk.DragAction.COPY)

    def data(_widget, _context, selection, _info, _time):
        selection.set_uris([GLib.filename_to_uri(p, None) for p in paths])
        say("data")

    def end(_widget, context):
        action = context.get_selected_action()
        say(f"end {action.value_nicks[0] if action else 'none'}")

    def failed(_widget, _context, result):
        say(f"failed {result.value_nick}")
        return False

    square.connect("drag-data-get", data)
    square.connect("drag-end", end)
    square.connect("drag-failed", failed)
    window.connect("map-event", lambda *_: say("ready"))
    window.connect("destroy", Gtk.main_quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
