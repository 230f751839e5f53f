#!/usr/bin/env python3
"""Drives the GUI probe through WebKitWebDriver: the desktop layer's automation mode lets the
driver attach to the window's own web view. The page must have loaded from the embedded table,
its own checks must all show as passed, and the window must be 1100 x 760.

    webdriver_check.py <desktop_gui_probe> <artifact folder>
"""
import sys

from korvenna_gui import Session, check, report, save_screenshot, start_driver, stop_driver


def main():
    probe, artifacts = sys.argv[1], sys.argv[2]
    driver_proc, d = start_driver(timeout=60)
    try:
        s = Session(d, probe, ["--automation", f"{artifacts}/probe-under-webdriver.png"])
        # The page marks the end of its own checks; a stalled page fails below.
        s.holds("return document.body.dataset.phase === 'done'")
        classes = s.sync("return [...document.querySelectorAll('#results li')].map(li => li.className)")
        bad = s.sync("return [...document.querySelectorAll('#results li.bad')].map(li => li.textContent)")
        check(len(classes) >= 21 and all(c == "ok" for c in classes), f"page checks: {classes}, failed: {bad}")
        title = d.call("GET", f"{s.s}/title")
        url = d.call("GET", f"{s.s}/url")
        rect = d.call("GET", f"{s.s}/window/rect")
        check(title == "Корвенна", f"title {title!r}")
        check(url == "korvenna://localhost/index.html", f"url {url!r}")
        check((rect["width"], rect["height"]) == (1100, 760), f"window rect {rect}")
        save_screenshot(d, s, artifacts, "webdriver-view.png")
        print(f"webdriver: title={title!r} url={url} rect={rect} page checks={len(classes)}", file=sys.stderr)
        # The probe keeps its window on a close request (as closing to the tray will), so the
        # driver may find the window not closed; the session ends all the same.
        s.end()
    except Exception as e:  # any driver failure is a test failure, reported as such
        check(False, f"driver: {e}")
    finally:
        stop_driver(driver_proc)
    return report("webdriver_check")


if __name__ == "__main__":
    sys.exit(main())
