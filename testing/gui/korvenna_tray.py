"""The desktop's tray as the GUI checks play it, and the program's window as the window manager
sees it: a StatusNotifierWatcher on the session bus that also reports a host, the calls a tray host
makes to an item and its dbusmenu menu, and the top-level window read and closed with the X tools.
It needs GLib's Python bindings (python3-gi), which not every interpreter has, so it is a module of
its own beside korvenna_gui.
"""
import re
import subprocess
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
from korvenna_gui import check, poll, x_windows, xprop  # noqa: E402

ITEM_PATH = "/StatusNotifierItem"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"


def pump_until(condition, what, seconds=60, report=True):
    """Runs the main context (the watcher's calls arrive through it) until condition() holds."""
    ctx = GLib.MainContext.default()

    def pumped():
        while ctx.iteration(False):
            pass
        return condition()

    value = poll(pumped, seconds=seconds)
    if not value and report:
        check(False, f"timed out waiting for {what}")
        return None
    return value



WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>"""


class Watcher:
    """The StatusNotifierWatcher, answering on a thread of its own: the program's registration is a
    D-Bus call with a time-out (25 s), and a check that is busy elsewhere (a login through WebDriver
    on a loaded machine) must not leave it unanswered until the program gives its tray icon up."""

    def __init__(self, bus):
        self.bus = bus
        self.items = []  # (service as given, sender)
        self.owned = False
        self.reg = None
        self.owner = None
        self.ctx = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.ctx, False)
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        self.ready.wait(30)
        pump_until(lambda: self.owned, "the watcher's bus name")

    def _serve(self):
        # The object's calls and the name's callbacks run in the main context that is the thread's
        # own when they are registered.
        self.ctx.push_thread_default()
        try:
            node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
            self.reg = self.bus.register_object("/StatusNotifierWatcher", node.interfaces[0], self.on_call,
                                                self.on_property, None)
            self.owner = Gio.bus_own_name_on_connection(self.bus, "org.kde.StatusNotifierWatcher",
                                                        Gio.BusNameOwnerFlags.NONE, self.on_acquired, None)
        finally:
            self.ready.set()
        self.loop.run()
        self.ctx.pop_thread_default()

    def on_acquired(self, *args):
        self.owned = True

    def on_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.items.append((params.unpack()[0], sender))
            conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (params.unpack()[0],)))
        invocation.return_value(None)

    def on_property(self, conn, sender, path, iface, name):
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [s for s, _ in self.items])
        return None

    def close(self):
        if self.owner is not None:
            Gio.bus_unown_name(self.owner)
        if self.reg is not None:
            self.bus.unregister_object(self.reg)
        self.loop.quit()
        self.thread.join(timeout=30)


def call(bus, name, path, iface, method, args=None, reply=None):
    result = bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                           Gio.DBusCallFlags.NONE, 30000, None)
    return result.unpack() if result is not None else None


def item_properties(bus, service):
    return call(bus, service, ITEM_PATH, "org.freedesktop.DBus.Properties", "GetAll",
                GLib.Variant("(s)", (ITEM_IFACE,)), "(a{sv})")[0]


def menu_layout(bus, service, menu_path):
    _, root = call(bus, service, menu_path, MENU_IFACE, "GetLayout",
                   GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    return [(child[0], child[1]) for child in root[2]]


def menu_click(bus, service, menu_path, item_id):
    call(bus, service, menu_path, MENU_IFACE, "Event",
         GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)))




def x_window(pid=None):
    """The program's top-level window (GTK's client leader window has the same name and class); with
    `pid`, that of the process `pid` when more than one program runs."""
    for w in x_windows("Корвенна", only_visible=False):
        if '"app.korvenna.desktop"' in xprop(w, "WM_CLASS") and "minimum size: 800 by 600" in xprop(
                w, "WM_NORMAL_HINTS") and (pid is None or xprop(w, "_NET_WM_PID").endswith(f"= {pid}")):
            return w
    return None


def window_info(window):
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    value = lambda key: re.search(rf"{key}:\s+(\S+)", out)
    m = {k: value(k) for k in ["Absolute upper-left X", "Absolute upper-left Y", "Width", "Height", "Map State"]}
    if not all(m.values()):
        return None
    return {"x": int(m["Absolute upper-left X"].group(1)), "y": int(m["Absolute upper-left Y"].group(1)),
            "width": int(m["Width"].group(1)), "height": int(m["Height"].group(1)),
            "mapped": m["Map State"].group(1) == "IsViewable",
            "iconic": "Iconic" in xprop(window, "WM_STATE")}


def wait_window(proc, what, predicate, seconds=60, report=True, pid=None):
    """Waits until the program's window shows `predicate` (on window_info()); answers the window and
    its information, or (None, None). `proc` is the program's process (its poll() and returncode
    tell that it ended); `pid` picks its window among several programs' windows."""
    def probe():
        if proc.poll() is not None:
            return "gone"
        w = x_window(pid)
        info = window_info(w) if w else None
        return (w, info) if info and predicate(info) else None
    got = pump_until(probe, what, seconds, report)
    if got == "gone":
        check(False, f"{what}: the program ended with {proc.returncode}")
        return None, None
    return got if got else (None, None)


def close_by_window_manager(window):
    """The window manager's close key on `window`, once it is active. xdotool's --sync waits for that
    without end, and a window already hidden by an earlier close that was slow to show never
    becomes active: the wait is bounded, and the key goes anyway."""
    try:
        subprocess.run(["xdotool", "windowactivate", "--sync", window], capture_output=True, timeout=10)
    except subprocess.TimeoutExpired:
        pass
    subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], capture_output=True, timeout=30)


def close_and_wait(proc, window, what, predicate, pid=None, close=close_by_window_manager):
    """Closes the window through the window manager until it shows `predicate`. On a loaded
    machine the window manager can miss a key press that arrives while it is still taking the
    window on, so an unanswered close is sent again (three times at most) before the check fails.
    `close` is how: the close key by default, or korvenna_gui.request_close where another window
    may have the focus."""
    for _ in range(2):
        close(window)
        got = wait_window(proc, what, predicate, seconds=15, report=False, pid=pid)
        if got[0] or proc.poll() is not None:
            return got
    close(window)
    return wait_window(proc, what, predicate, pid=pid)

