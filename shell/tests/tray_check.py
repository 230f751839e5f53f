#!/usr/bin/env python3
"""The window, the tray icon and the permission hook of the real program, on the test's X server.

    tray_check.py <korvenna> <korvenna_test_shell> <logo.png> <artifact folder>

Run by run_under_xvfb.sh (Xvfb, openbox, a private D-Bus session). This script plays the
desktop's tray: it owns org.kde.StatusNotifierWatcher, reports a tray host, and reads and clicks
the program's StatusNotifierItem and its dbusmenu menu the way a tray host does. The window is
watched and handled as the window manager sees it (xwininfo, xprop, xdotool).

1. No tray on the bus: closing the window (the window manager's Alt+F4) minimises it; the
   process lives.
2. With the tray: the window has the logo as its icon; the item registers, with its tooltip, its 256 x 256 pixmap (the logo as ARGB32
   in network byte order) and its menu "Открыть Корвенну", "Выход" in this order. Closing hides
   the window and the process lives; Activate (the left click) shows it again, also when it is
   minimised; the menu's "show" shows it; a window moved to 80,40 and resized comes back there
   with its size, by either. After a move and a resize the menu's "quit" ends the
   process with 0 and writes the window-state file with that geometry.
3. A restart with that file (its record edited to have a native frame) restores the size and
   the position, and the window still has no frame.
4. The test build with WebKit's mock capture devices: the page's own getUserMedia is granted
   without a prompt; a frame and a page from a local HTTP server (127.0.0.1) are refused.
"""
import json
import os
import signal
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from korvenna_gui import check, png_samples, report, xprop
from korvenna_tray import (ITEM_IFACE, ITEM_PATH, Watcher, call, close_and_wait, item_properties, menu_click,
                           menu_layout, pump_until, wait_window, window_info)
from gi.repository import Gio, GLib  # noqa: E402 (korvenna_tray asks for the version)


# ---- the logo, decoded here independently of the program's build tool

def png_rgba(path):
    width, height, step, samples = png_samples(open(path, "rb").read())
    assert step == 4, "the logo is expected as 8-bit RGBA"
    return width, height, samples


def start(binary, artifacts, name, env=None):
    log = open(os.path.join(artifacts, f"{name}.log"), "wb")
    proc = subprocess.Popen([binary], stdout=subprocess.PIPE, stderr=log, env={**os.environ, **(env or {})})
    return proc


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def state_file():
    return os.path.join(os.environ["XDG_CONFIG_HOME"], "app.korvenna.desktop", ".window-state.json")


# ---- the steps

def without_tray(binary, artifacts):
    proc = start(binary, artifacts, "without-tray")
    try:
        window, info = wait_window(proc, "the window", lambda i: i["mapped"])
        if not window:
            return
        _, info = close_and_wait(proc, window, "the window minimised by a close without a tray", lambda i: i["iconic"])
        check(proc.poll() is None, "the program ended when its window was closed without a tray")
    finally:
        stop(proc)


def with_tray(binary, logo, artifacts, bus):
    if os.path.exists(state_file()):
        os.remove(state_file())
    watcher = Watcher(bus)
    proc = start(binary, artifacts, "with-tray")
    try:
        if not pump_until(lambda: watcher.items or proc.poll() is not None, "the item's registration"):
            return
        if not check(bool(watcher.items), f"no item registered; the program ended with {proc.poll()}"):
            return
        service, sender = watcher.items[0]
        check(service.startswith("org.kde.StatusNotifierItem-"), f"registered as {service}")
        props = item_properties(bus, service)
        check(props.get("Id") == "korvenna-tray", f"Id {props.get('Id')!r}")
        check(props.get("Status") == "Active", f"Status {props.get('Status')!r}")
        check(props.get("ItemIsMenu") is False, f"ItemIsMenu {props.get('ItemIsMenu')!r}")
        tooltip = props.get("ToolTip")
        check(tooltip is not None and tooltip[2] == "Корвенна", f"ToolTip {tooltip!r}")
        pixmaps = props.get("IconPixmap") or []
        width, height, rgba = png_rgba(logo)
        argb = bytearray(len(rgba))
        argb[0::4], argb[1::4], argb[2::4], argb[3::4] = rgba[3::4], rgba[0::4], rgba[1::4], rgba[2::4]
        if check(len(pixmaps) == 1, f"{len(pixmaps)} icon pixmaps"):
            w, h, data = pixmaps[0]
            data = bytes(data)
            check((w, h, len(data)) == (256, 256, 256 * 256 * 4), f"icon pixmap {w} x {h}, {len(data)} bytes")
            check(data == bytes(argb), "the icon pixmap is not the logo as ARGB32 in network byte order")
        menu_path = props.get("Menu")
        layout = pump_until(lambda: menu_layout(bus, service, menu_path) or None, "the menu's layout")
        labels = [p.get("label") for _, p in layout or []]
        check(labels == ["Открыть Корвенну", "Выход"], f"menu labels {labels}")
        check(all(p.get("enabled", True) and p.get("visible", True) for _, p in layout or []),
              f"menu items not enabled and visible: {layout}")
        ids = {p.get("label"): i for i, p in layout or []}

        window, shown = wait_window(proc, "the window", lambda i: i["mapped"])
        if not window:
            return
        # The window's icon as the window manager reads it: width, height, then ARGB cardinals.
        icon = subprocess.run(["xprop", "-len", "1000000", "-id", window, "-notype", "32c", "_NET_WM_ICON"],
                              capture_output=True, text=True).stdout.partition("=")[2]
        numbers = [int(v) for v in icon.replace(",", " ").split()]
        want = [256, 256] + [(rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]
                             for i in range(0, len(rgba), 4)]
        mismatch = next((i for i, (a, b) in enumerate(zip(numbers, want)) if a != b), None)
        check(len(numbers) >= len(want) and mismatch is None,
              f"the window's icon is not the logo: {len(numbers)} numbers, first difference at {mismatch}")
        close_and_wait(proc, window, "the window hidden by a close", lambda i: not i["mapped"] and not i["iconic"])
        check(proc.poll() is None, "the program ended when its window was closed to the tray")
        call(bus, service, ITEM_PATH, ITEM_IFACE, "Activate", GLib.Variant("(ii)", (10, 10)))
        _, again = wait_window(proc, "the window shown by Activate", lambda i: i["mapped"])
        if again and shown:
            check((again["x"], again["y"]) == (shown["x"], shown["y"]),
                  f"shown again at {again['x']},{again['y']} instead of {shown['x']},{shown['y']}")
        # A place and size of the user's own are kept across the tray too (GTK alone would let the
        # window manager place the window anew: at the screen's centre).
        placed = (80, 40, 900, 650)
        subprocess.run(["xdotool", "windowsize", window, "900", "650"], capture_output=True)
        subprocess.run(["xdotool", "windowmove", window, "80", "40"], capture_output=True)
        wait_window(proc, "the window moved to 80,40 and resized",
                    lambda i: (i["x"], i["y"], i["width"], i["height"]) == placed)
        item_properties(bus, service)  # the configure events read before the close (see the quit below)
        close_and_wait(proc, window, "the moved window hidden by a close", lambda i: not i["mapped"] and not i["iconic"])
        call(bus, service, ITEM_PATH, ITEM_IFACE, "Activate", GLib.Variant("(ii)", (10, 10)))
        _, back = wait_window(proc, "the moved window shown by Activate", lambda i: i["mapped"])
        if back:
            check((back["x"], back["y"], back["width"], back["height"]) == placed,
                  f"shown again at {back['x']},{back['y']} {back['width']}x{back['height']} instead of {placed}")

        subprocess.run(["xdotool", "windowminimize", "--sync", window], capture_output=True)
        wait_window(proc, "the window minimised", lambda i: i["iconic"])
        call(bus, service, ITEM_PATH, ITEM_IFACE, "Activate", GLib.Variant("(ii)", (10, 10)))
        wait_window(proc, "the minimised window restored by Activate", lambda i: i["mapped"] and not i["iconic"])

        close_and_wait(proc, window, "the window hidden again", lambda i: not i["mapped"])
        if "Открыть Корвенну" in ids:
            menu_click(bus, service, menu_path, ids["Открыть Корвенну"])
            _, back = wait_window(proc, "the window shown by the menu's show", lambda i: i["mapped"])
            if back:
                check((back["x"], back["y"], back["width"], back["height"]) == placed,
                      f"the menu's show put the window at {back['x']},{back['y']} {back['width']}x{back['height']}"
                      f" instead of {placed}")
        # The context menu's call and the middle click show nothing of their own.
        call(bus, service, ITEM_PATH, ITEM_IFACE, "ContextMenu", GLib.Variant("(ii)", (10, 10)))
        call(bus, service, ITEM_PATH, ITEM_IFACE, "SecondaryActivate", GLib.Variant("(ii)", (10, 10)))

        subprocess.run(["xdotool", "windowsize", window, "1000", "700"], capture_output=True)
        subprocess.run(["xdotool", "windowmove", window, "120", "90"], capture_output=True)
        wait_window(proc, "the window moved and resized",
                    lambda i: (i["x"], i["y"], i["width"], i["height"]) == (120, 90, 1000, 700))
        # The program records the geometry from the configure events of its X connection. A call to
        # its item is answered from the same main loop, which reads the events already queued on that
        # connection before the answer goes out: once the answer is here, the quit below comes after.
        item_properties(bus, service)
        if "Выход" in ids:
            menu_click(bus, service, menu_path, ids["Выход"])
        try:
            code = proc.wait(timeout=60)
            check(code == 0, f"quit from the tray ended with {code}")
        except subprocess.TimeoutExpired:
            check(False, "the program did not end after the menu's quit")
    finally:
        stop(proc)
        watcher.close()

    try:
        text = open(state_file()).read()
    except OSError as e:
        check(False, f"no window-state file after quitting: {e}")
        return
    record = json.loads(text).get("main", {})
    check((record.get("x"), record.get("y"), record.get("width"), record.get("height")) == (120, 90, 1000, 700),
          f"recorded geometry {record}")
    check(record.get("decorated") is False and record.get("visible") is True, f"recorded window {record}")
    check(text.startswith('{\n  "main": {\n    "width": ') and not text.endswith("\n"),
          f"written form: {text[:40]!r} ... {text[-10:]!r}")


def restart_restores(binary, artifacts, bus):
    path = state_file()
    try:
        states = json.load(open(path))
    except (OSError, ValueError) as e:
        check(False, f"no window-state file to restart with: {e}")
        return
    states["main"]["decorated"] = True
    with open(path, "w") as f:
        json.dump(states, f)
    watcher = Watcher(bus)
    proc = start(binary, artifacts, "restart")
    try:
        window, info = wait_window(proc, "the restored window", lambda i: i["mapped"])
        if not window:
            return
        # The frame, if any came back with the record, goes again in the setup step: wait for the
        # window manager to settle before judging the geometry.
        pump_until(lambda: xprop(window, "_NET_FRAME_EXTENTS").endswith("= 0, 0, 0, 0"), "no native frame")
        info = window_info(window)
        check((info["x"], info["y"], info["width"], info["height"]) == (120, 90, 1000, 700),
              f"restored geometry {info}")
        service = watcher.items[0][0] if watcher.items else None
        if check(service is not None, "no item registered on the restart"):
            props = item_properties(bus, service)
            layout = menu_layout(bus, service, props["Menu"])
            quit_id = [i for i, p in layout if p.get("label") == "Выход"]
            if quit_id:
                menu_click(bus, service, props["Menu"], quit_id[0])
                try:
                    check(proc.wait(timeout=60) == 0, f"the second quit ended with {proc.returncode}")
                except subprocess.TimeoutExpired:
                    check(False, "the program did not end after the second quit")
    finally:
        stop(proc)
        watcher.close()


class ForeignPages(BaseHTTPRequestHandler):
    pages = {
        "/frame.html": b"<!doctype html><script>(async () => { let r; try {"
                       b" const s = await navigator.mediaDevices.getUserMedia({audio: true, video: true});"
                       b" s.getTracks().forEach(t => t.stop()); r = 'granted'; }"
                       b" catch (e) { r = 'refused ' + e.name; } parent.postMessage(r, '*'); })();</script>",
        "/top.html": b"<!doctype html><title>foreign</title><p>foreign page</p>",
    }

    def do_GET(self):
        body = self.pages.get(self.path)
        self.send_response(200 if body else 404)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body or b"")))
        self.end_headers()
        self.wfile.write(body or b"")

    def log_message(self, *args):
        pass


def permissions(test_shell, artifacts):
    server = ThreadingHTTPServer(("127.0.0.1", 0), ForeignPages)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    foreign = f"http://127.0.0.1:{server.server_address[1]}"
    proc = start(test_shell, artifacts, "permissions", {"KORVENNA_TEST_MEDIA_PROBE": foreign})
    try:
        out, _ = proc.communicate(timeout=150)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, _ = proc.communicate()
        check(False, "the media probe did not finish")
    finally:
        server.shutdown()
    lines = dict(line.split(" ", 2)[1:] for line in out.decode().splitlines()
                 if line.startswith("media-probe ") and line.count(" ") >= 2)
    print(f"tray_check: media probe {lines}", file=sys.stderr)
    check(proc.returncode == 0, f"the media probe ended with {proc.returncode}")
    check(lines.get("own") == "granted audio,video", f"the page's own request: {lines.get('own')!r}")
    check((lines.get("foreign-frame") or "").startswith("refused "),
          f"a foreign frame's request: {lines.get('foreign-frame')!r}")
    check((lines.get("foreign-page") or "").startswith("refused "),
          f"a foreign page's request: {lines.get('foreign-page')!r}")
    log = open(os.path.join(artifacts, "permissions.log"), encoding="utf-8", errors="replace").read()
    check(f"refused a microphone and camera request of {foreign}/top.html" in log,
          "the foreign page was not refused by the program's own hook")


def main():
    korvenna, test_shell, logo, artifacts = sys.argv[1:5]
    os.makedirs(artifacts, exist_ok=True)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for name, step in [("without a tray", lambda: without_tray(korvenna, artifacts)),
                       ("with a tray", lambda: with_tray(korvenna, logo, artifacts, bus)),
                       ("restart", lambda: restart_restores(korvenna, artifacts, bus)),
                       ("permissions", lambda: permissions(test_shell, artifacts))]:
        # Each step's start and length as it goes: a run that ends in its time-out shows where.
        started = time.monotonic()
        print(f"tray_check: {name}", file=sys.stderr, flush=True)
        try:
            step()
        except Exception as e:  # a broken step is a failure, reported as such
            check(False, f"{name}: {type(e).__name__}: {e}")
        print(f"tray_check: {name}: {time.monotonic() - started:.1f} s", file=sys.stderr, flush=True)
    return report("tray_check")


if __name__ == "__main__":
    sys.exit(main())
