#!/usr/bin/env python3
"""Window: this script plays the desktop's tray (a StatusNotifierWatcher with a host) for both
windows. Anna, typing in her composer, closes her window with the title bar's × (a real click):
shown again from the tray, the keys she types (real keys) go on into her composer, Space among
them, which sends the window nowhere, and Enter sends them. She closes it again through the
window manager: it goes to the tray and her program lives on; what Boris writes
meanwhile is in her feed when the tray's left click shows the window again, and her answer reaches
him. She moves and resizes the window and quits from the tray's menu; the window-state file holds
that geometry, and her next start opens the window there, with what Boris wrote while she was away.
"""
import json
import os
import subprocess
import sys

from korvenna_gui import request_close, xdotool
from korvenna_tray import (ITEM_IFACE, ITEM_PATH, Watcher, call, close_and_wait, item_properties, menu_click,
                           menu_layout, pump_until, wait_window, window_info, x_window)
from two_users import alive, check, scenario_main, shows_text
from gi.repository import Gio, GLib  # noqa: E402 (korvenna_tray asks for the version)

TYPED_BEFORE = "keys before "
TYPED_AFTER = "and after the tray"
WHILE_HIDDEN = "Борис: Анна, ты тут? Пишу, пока окно скрыто"
ANSWER = "Анна: тут, окно было в трее"
WHILE_AWAY = "Борис: а это уже после выхода"
GEOMETRY = (120, 90, 1000, 700)


class Program:
    """The program of a user as the tray module's waits want a process: poll() is None while it runs.
    (It is the driver's child, so its exit code is the driver's to collect.)"""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        return None if alive(self.pid) else 0


def item_of(bus, watcher, pid):
    """The tray item's bus name of the process `pid`, once it has registered."""
    def find():
        for service, sender in watcher.items:
            try:
                owner = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", GLib.Variant("(s)", (sender,)), "(u)")[0]
            except GLib.Error:  # the item of a program that has ended since
                continue
            if owner == pid:
                return service
        return None
    return pump_until(find, f"the tray item of process {pid}")


def window_info_of(pid):
    w = x_window(pid)
    return window_info(w) if w else None


def geometry_of(info):
    return (info["x"], info["y"], info["width"], info["height"]) if info else None


# The page's point of an element's centre, and the page's own size, for a click at it on the screen.
CENTRE = """const r = document.querySelector(arguments[0]).getBoundingClientRect();
return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];"""
FIELD = "return document.querySelector('.composer__field')?.value ?? null"


def real_click(user, window, css):
    """A click of the pointer on the screen at the element `css` of the user's window."""
    x, y = user.sync(CENTRE, css)
    info = window_info(window)
    xdotool("mousemove", "--sync", info["x"] + x, info["y"] + y, "click", "1")


def active(window):
    """Whether the window manager has given `window` the keyboard."""
    out = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()
    return out.isdigit() and int(out) == int(window, 0)


def keys_after_the_tray(anna, boris, program, bus, service, window, pid):
    """The × clicked while Anna types; shown from the tray, her keys go on into the composer."""
    # Boris's window, started later, lies over hers: hers is raised first, so the clicks are hers.
    try:
        subprocess.run(["xdotool", "windowactivate", "--sync", window], capture_output=True, timeout=10)
    except subprocess.TimeoutExpired:
        pass
    real_click(anna, window, ".composer__field")
    if not check(pump_until(lambda: active(window), "Anna's window active after a click in it"),
                 "anna: her window never became active"):
        return False
    xdotool("type", "--delay", "30", TYPED_BEFORE)
    if not anna.wait_for(f"return document.querySelector('.composer__field').value === '{TYPED_BEFORE}'",
                         "the keys typed before the ×"):
        check(False, f"anna: the composer holds {anna.sync(FIELD)!r}, the focus on "
                     f"{anna.sync('return document.activeElement?.className ?? null')!r}")
        return False
    real_click(anna, window, ".winbtn--close")
    if not wait_window(program, "Anna's window hidden by its ×", lambda i: not i["mapped"] and not i["iconic"],
                       pid=pid)[0]:
        return False
    call(bus, service, ITEM_PATH, ITEM_IFACE, "Activate", GLib.Variant("(ii)", (10, 10)))
    if not wait_window(program, "Anna's window shown from the tray after its ×", lambda i: i["mapped"], pid=pid)[0]:
        return False
    if not pump_until(lambda: active(window), "Anna's window active after the tray's show"):
        return False
    # Word by word: the Space between them is the key a title-bar button would have taken.
    for i, word in enumerate(TYPED_AFTER.split(" ")):
        if i:
            xdotool("key", "space")
        xdotool("type", "--delay", "30", word)
    typed = TYPED_BEFORE + TYPED_AFTER
    if not anna.wait_for(f"return document.querySelector('.composer__field').value === '{typed}'",
                         "the keys typed after the tray's show in the composer"):
        check(False, f"anna: the composer holds {anna.sync(FIELD)!r}, the focus on "
                     f"{anna.sync('return document.activeElement?.className ?? null')!r}")
        return False
    info = window_info(window)
    check(info["mapped"] and not info["iconic"], f"anna: the window after the keys: {info}")
    anna.screenshot("keys-after-tray")
    xdotool("key", "Return")
    return boris.wait_for(shows_text(typed), "the text typed after the tray's show, sent by Enter")


def with_tray(step):
    """A scenario's body that plays the desktop's tray for `step(run, bus, watcher)`."""
    def body(run):
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        watcher = Watcher(bus)
        try:
            step(run, bus, watcher)
        finally:
            watcher.close()
    return body


def anna_with_tray(run, bus, watcher):
    """Anna's and Boris's windows in their chat, and Anna's program, tray item and window:
    (anna, boris, pid, program, service, window), or None (the failure recorded)."""
    users = run.anna_and_boris()
    if not users:
        return None
    anna, boris = users
    pid = anna.program_pid()
    program = Program(pid)
    service = item_of(bus, watcher, pid)
    window, _ = wait_window(program, "Anna's window", lambda i: i["mapped"], pid=pid)
    if not (service and window):
        return None
    return anna, boris, pid, program, service, window


def window_and_tray(run, bus, watcher):
    started = anna_with_tray(run, bus, watcher)
    if not started:
        return
    anna, boris, pid, program, service, window = started
    if not keys_after_the_tray(anna, boris, program, bus, service, window, pid):
        return

    # Closed: hidden, not minimised, the program alive; Boris writes meanwhile.
    close_and_wait(program, window, "Anna's window hidden by a close", lambda i: not i["mapped"] and not i["iconic"],
                   pid=pid, close=request_close)
    if not check(program.poll() is None, "anna: the program ended when its window was closed to the tray"):
        return
    if not boris.send(WHILE_HIDDEN):
        return
    boris.screenshot("sent-while-hidden")

    # The tray's left click shows it again, with his message; her answer reaches him.
    call(bus, service, ITEM_PATH, ITEM_IFACE, "Activate", GLib.Variant("(ii)", (10, 10)))
    if not wait_window(program, "Anna's window shown from the tray", lambda i: i["mapped"], pid=pid)[0]:
        return
    if anna.wait_for(shows_text(WHILE_HIDDEN), "Boris's message written while her window was hidden"):
        anna.screenshot("shown-from-tray")
    if anna.send(ANSWER) and boris.wait_for(shows_text(ANSWER), "Anna's answer after her window came back"):
        boris.screenshot("answer-after-tray")

    # Moved and resized, then quit from the tray's menu.
    x, y, width, height = GEOMETRY
    xdotool("windowsize", window, width, height)
    xdotool("windowmove", window, x, y)
    if not wait_window(program, "Anna's window moved and resized", lambda i: geometry_of(i) == GEOMETRY, pid=pid)[0]:
        return
    props = item_properties(bus, service)  # answered after the program has read the geometry's events
    quit_id = next((i for i, p in menu_layout(bus, service, props["Menu"]) if p.get("label") == "Выход"), None)
    if not check(quit_id is not None, "anna: no \"Выход\" in the tray's menu"):
        return
    menu_click(bus, service, props["Menu"], quit_id)
    if not check(pump_until(lambda: program.poll() is not None, "Anna's program ending after \"Выход\""),
                 "anna: the program still runs after the tray's \"Выход\""):
        return
    try:
        with open(os.path.join(anna.config_dir, ".window-state.json")) as f:
            record = json.load(f).get("main", {})
    except (OSError, ValueError) as e:
        record = {"error": str(e)}
    check(tuple(record.get(k) for k in ("x", "y", "width", "height")) == GEOMETRY,
          f"anna: the window state written by the quit: {record}")
    if not boris.send(WHILE_AWAY):
        return

    # The next start: the window where she left it, and what he wrote while she was away.
    anna.restart()
    pid = anna.program_pid()
    _, info = wait_window(Program(pid), "Anna's window on the next start", lambda i: i["mapped"], pid=pid)
    pump_until(lambda: geometry_of(window_info_of(pid)) == GEOMETRY, "the restored geometry", report=False)
    got = geometry_of(window_info_of(pid))
    check(got == GEOMETRY, f"anna: the window on the next start at {got}, expected {GEOMETRY}")
    if anna.login() and anna.open_chat("Борис Петров") and anna.wait_for(
            shows_text(WHILE_AWAY), "Boris's message written while she was away"):
        anna.screenshot("restored")


if __name__ == "__main__":
    sys.exit(scenario_main("window", with_tray(window_and_tray)))
