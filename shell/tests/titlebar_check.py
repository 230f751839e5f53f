#!/usr/bin/env python3
"""The page's title bar under a real window manager, driven with the real pointer (xdotool).

    titlebar_check.py <korvenna> <artifact folder>

The program runs with --automation only so that the check can see the page; every press comes
from xdotool through the X server, as a user's does. A double click on the title bar maximises
the window and a second one restores it (the page's button follows); a press and a drag moves the
window by the pointer's way; a plain click changes neither. Screenshots of the maximised and the
moved window go to the artifact folder.

The frameless window's resize band, with the same pointer: a press on the right edge and a drag
grows the window by the distance dragged, a press on the bottom-right corner grows it both ways,
each edge shows its resize cursor and the page's own inside; the title bar's maximise button, a
few pixels from the band, still maximises, and while maximised a drag from the edge resizes
nothing; the restore button brings the last size back.
"""
import ctypes
import os
import sys

from korvenna_gui import (Session, check, geometry, poll, report, save_screenshot, start_driver, stop_driver, x_windows,
                          xdotool, xprop)

# How long the window manager's answer (a move, a maximise, a cursor) is waited for: as long as the
# page's (Session.wait_for), since a busy machine delays both alike.
WM_ANSWER_SECONDS = 60


def cursor_name():
    """The name of the cursor the X server shows now (XFixes; a themed cursor is named after its
    theme file), "" for one without a name."""
    x11 = ctypes.CDLL("libX11.so.6")
    xfixes = ctypes.CDLL("libXfixes.so.3")

    class CursorImage(ctypes.Structure):
        _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                    ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                    ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.c_void_p), ("atom", ctypes.c_ulong),
                    ("name", ctypes.c_char_p)]

    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    xfixes.XFixesQueryVersion.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(CursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display to read the cursor from")
    try:
        major, minor = ctypes.c_int(5), ctypes.c_int(0)
        xfixes.XFixesQueryVersion(display, ctypes.byref(major), ctypes.byref(minor))
        image = xfixes.XFixesGetCursorImage(display)
        if not image:
            return ""
        name = (image.contents.name or b"").decode()
        x11.XFree(image)
        return name
    finally:
        x11.XCloseDisplay(display)


def drag(w, start, by, changed, what):
    """A press at `start`, then the pointer moved by `by` with the button held. The window manager
    resizes only with the pointer, once it has taken it over: a pixel at a time until the window
    changes, then the rest of the way. Answers once `changed` holds for the geometry or the wait
    ends (False)."""
    before = geometry(w)
    xdotool("mousemove", "--sync", *start, "mousedown", 1)
    nudge = [0]

    def follows():
        if geometry(w) != before:
            return True
        nudge[0] += 1
        xdotool("mousemove", "--sync", start[0] + nudge[0] % 3, start[1] + nudge[0] % 3)
        return False

    followed = poll(follows, seconds=WM_ANSWER_SECONDS)
    xdotool("mousemove", "--sync", start[0] + by[0], start[1] + by[1])
    done = poll(lambda: changed(geometry(w)), seconds=WM_ANSWER_SECONDS)
    xdotool("mouseup", 1)
    check(followed and done, f"{what}: {geometry(w)}, was {before}")
    return done


def maximised(window):
    state = xprop(window, "_NET_WM_STATE")
    return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state


def patient_double_click():
    """GTK counts two presses as a double click within 400 ms. On a loaded two-core machine xdotool
    itself may be descheduled between its two clicks for longer than that; the private settings of
    this run (run_under_xvfb.sh gives each run its own home) give the presses a second."""
    folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "gtk-3.0")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-double-click-time = 1000\n")


def title_bar(driver, binary, artifacts):
    s = Session(driver, binary)
    try:
        s.wait_for("return !!document.querySelector('.titlebar__brand') && !!document.querySelector('.card__title')",
                   "the title bar")
        # Mapped by the window manager once it gets round to it, on a busy machine after the page.
        windows = poll(lambda: x_windows("Корвенна"), seconds=30)
        if not check(len(windows) == 1, f"one window titled Корвенна: {windows}"):
            return
        w = windows[0]
        # A free point of the brand block, right of the name: all of it is drag region.
        box = s.sync("const r = document.querySelector('.titlebar__brand').getBoundingClientRect();"
                     " return [r.left + r.width * 0.7, r.top + r.height / 2];")
        x0, y0, width0, height0 = geometry(w)
        at = (x0 + round(box[0]), y0 + round(box[1]))
        restore_label = "return document.querySelector('.titlebar__controls .winbtn:nth-child(2)').getAttribute('aria-label')"

        xdotool("mousemove", "--sync", *at, "click", "--repeat", 2, "--delay", 120, 1)
        check(poll(lambda: maximised(w), seconds=WM_ANSWER_SECONDS),
              "a double click on the title bar maximises the window")
        check(s.wait_for(f"{restore_label} === 'Восстановить'", "the page's restore button"),
              "the page's button follows the maximised window")
        big = geometry(w)
        check(big[2] > width0 and big[3] > height0, f"maximised to {big[2]}x{big[3]}")
        save_screenshot(driver, s, artifacts, "titlebar-maximised.png")

        # The bar of the maximised window is at the top of the screen.
        box = s.sync("const r = document.querySelector('.titlebar__brand').getBoundingClientRect();"
                     " return [r.left + r.width * 0.7, r.top + r.height / 2];")
        xdotool("mousemove", "--sync", big[0] + round(box[0]), big[1] + round(box[1]), "click", "--repeat", 2,
                "--delay", 120, 1)
        check(poll(lambda: not maximised(w) and geometry(w) == (x0, y0, width0, height0), seconds=WM_ANSWER_SECONDS),
              f"a second double click restores the window: {geometry(w)}, was {(x0, y0, width0, height0)}")
        check(s.wait_for(f"{restore_label} === 'Развернуть'", "the page's maximise button"),
              "the page's button follows the restored window")

        # Press and drag (away from the last double click, so that the press counts as a first one): past the drag threshold first; the window manager moves the window only
        # with the pointer, and once it has taken the pointer over, so a pixel more at a time until
        # the window follows, then the rest of the way.
        xdotool("mousemove", "--sync", *at, "mousedown", 1)
        xdotool("mousemove", "--sync", at[0] + 20, at[1] + 10)
        nudge = [0]

        def follows():
            if geometry(w)[:2] != (x0, y0):
                return True
            nudge[0] += 1
            xdotool("mousemove", "--sync", at[0] + 20 + nudge[0] % 2, at[1] + 10)
            return False

        check(poll(follows, seconds=WM_ANSWER_SECONDS), "the window follows a press and drag on the title bar")
        xdotool("mousemove", "--sync", at[0] + 150, at[1] + 80)
        moved = poll(lambda: geometry(w)[:2] == (x0 + 150, y0 + 80), seconds=WM_ANSWER_SECONDS)
        xdotool("mouseup", 1)
        now = geometry(w)
        check(moved and not maximised(w) and now[2:] == (width0, height0),
              f"dragged by {now[0] - x0},{now[1] - y0} (150,80 wanted) at {now[2]}x{now[3]}")
        save_screenshot(driver, s, artifacts, "titlebar-dragged.png")
        resize_band(driver, s, w, artifacts)
    finally:
        s.end()


def resize_band(driver, s, w, artifacts):
    # Room on the screen (1600 x 1000) for the pointer to drag the right and bottom edges out.
    xdotool("windowmove", w, 50, 50)
    check(poll(lambda: geometry(w)[:2] == (50, 50), seconds=WM_ANSWER_SECONDS),
          f"moved to 50,50 for the resize: {geometry(w)}")
    x, y, width, height = geometry(w)
    # The cursors: each edge's own in the band, the page's a few pixels further in.
    for where, want in [((x + width - 2, y + height // 2), "e-resize"), ((x + width // 2, y + height - 2), "s-resize"),
                        ((x + 1, y + height // 2), "w-resize"), ((x + width // 2, y + 1), "n-resize"),
                        ((x + width - 2, y + height - 2), "se-resize"), ((x + 2, y + 2), "nw-resize")]:
        xdotool("mousemove", "--sync", *where)
        check(poll(lambda: cursor_name() == want, seconds=WM_ANSWER_SECONDS),
              f"the cursor at {where} is {cursor_name()!r}, not {want}")
    xdotool("mousemove", "--sync", x + width - 40, y + height // 2)
    check(poll(lambda: "resize" not in cursor_name()), f"the page's cursor inside the band: {cursor_name()!r}")

    # From the right edge: 120 px wider, nothing else changed.
    drag(w, (x + width - 2, y + height // 2), (120, 0),
         lambda g: g == (x, y, width + 120, height), "a drag from the right edge grows the width by 120")
    x, y, width, height = geometry(w)
    # From the bottom-right corner: 80 px wider and 60 px taller.
    drag(w, (x + width - 2, y + height - 2), (80, 60),
         lambda g: g == (x, y, width + 80, height + 60), "a drag from the bottom-right corner grows it by 80 x 60")
    grown = geometry(w)
    save_screenshot(driver, s, artifacts, "titlebar-resized.png")

    # The maximise button, whose middle is some 70 px from the right edge, still maximises.
    button = s.sync("const r = document.querySelector('.titlebar__controls .winbtn:nth-child(2)')"
                    ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];")
    xdotool("mousemove", "--sync", grown[0] + round(button[0]), grown[1] + round(button[1]), "click", 1)
    if not check(poll(lambda: maximised(w), seconds=WM_ANSWER_SECONDS),
                 "the title bar's maximise button maximises the window"):
        return
    big = poll(lambda: geometry(w) if geometry(w)[2] > grown[2] else None, seconds=WM_ANSWER_SECONDS)
    if not check(big, f"maximised to {geometry(w)}"):
        return
    # Maximised, the edge is the page's: no resize cursor, and a drag there leaves the window as it is.
    xdotool("mousemove", "--sync", big[0] + big[2] - 2, big[1] + big[3] // 2)
    check(poll(lambda: "resize" not in cursor_name()), f"a resize cursor on the maximised window: {cursor_name()!r}")
    # A resize would have the window manager take the pointer at the press, and the page would not
    # see the release: the page's own release, after the drag, is the later event to look after.
    s.sync("window.__bandReleases = 0;"
           " document.addEventListener('mouseup', () => { window.__bandReleases += 1; }, true);")
    xdotool("mousedown", 1)
    xdotool("mousemove", "--sync", big[0] + big[2] - 150, big[1] + big[3] // 2 + 40)
    xdotool("mouseup", 1)
    check(s.wait_for("return window.__bandReleases > 0", "the page's release of the drag"),
          "the page sees the release of a drag from the maximised window's edge")
    check(maximised(w) and geometry(w) == big, f"a drag from the maximised window's edge changed it: {geometry(w)}")
    button = s.sync("const r = document.querySelector('.titlebar__controls .winbtn:nth-child(2)')"
                    ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];")
    xdotool("mousemove", "--sync", big[0] + round(button[0]), big[1] + round(button[1]), "click", 1)
    check(poll(lambda: not maximised(w) and geometry(w) == grown, seconds=WM_ANSWER_SECONDS),
          f"the restore button brings the resized window back: {geometry(w)}, was {grown}")


def main():
    korvenna, artifacts = sys.argv[1], sys.argv[2]
    os.makedirs(artifacts, exist_ok=True)
    patient_double_click()
    driver_proc, d = start_driver()
    try:
        title_bar(d, korvenna, artifacts)
    except Exception as e:  # a driver failure is a test failure, reported as such
        check(False, f"driver: {e}")
    finally:
        stop_driver(driver_proc)
    return report("titlebar_check")


if __name__ == "__main__":
    sys.exit(main())
