#!/usr/bin/env python3
"""The page's title bar under a real window manager, driven with the real pointer (xdotool).

    titlebar_check.py <korvenna> <artifact folder>

The program runs with --automation only so that the check can see the page; every press comes
from xdotool through the X server, as a user's does. A double click on the title bar maximises
the window and a second one restores it (the page's button follows); a press and a drag moves the
window by the pointer's way; a plain click changes neither. Screenshots of the maximised and the
moved window go to the artifact folder.
"""
import os
import sys

from korvenna_gui import (Session, check, geometry, poll, report, save_screenshot, start_driver, stop_driver, x_windows,
                          xdotool, xprop)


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
        windows = x_windows("Корвенна")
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
        check(poll(lambda: maximised(w)), "a double click on the title bar maximises the window")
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
        check(poll(lambda: not maximised(w) and geometry(w) == (x0, y0, width0, height0)),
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

        check(poll(follows), "the window follows a press and drag on the title bar")
        xdotool("mousemove", "--sync", at[0] + 150, at[1] + 80)
        moved = poll(lambda: geometry(w)[:2] == (x0 + 150, y0 + 80))
        xdotool("mouseup", 1)
        now = geometry(w)
        check(moved and not maximised(w) and now[2:] == (width0, height0),
              f"dragged by {now[0] - x0},{now[1] - y0} (150,80 wanted) at {now[2]}x{now[3]}")
        save_screenshot(driver, s, artifacts, "titlebar-dragged.png")
    finally:
        s.end()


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
