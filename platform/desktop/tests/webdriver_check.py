#!/usr/bin/env python3
"""Drives the GUI probe through WebKitWebDriver: the desktop layer's automation mode lets the
driver attach to the window's own web view. The page must have loaded from the embedded table,
its own checks must all show as passed, and the window must be 1100 x 760.

    webdriver_check.py <desktop_gui_probe> <artifact folder>
"""
import base64
import json
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return json.loads(r.read() or b"null")["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read()[:300]!r}") from None


def main():
    probe, artifacts = sys.argv[1], sys.argv[2]
    port = free_port()
    driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"])
    failures = []
    try:
        d = Driver(port)
        for _ in range(100):
            try:
                d.call("GET", "/status")
                break
            except (OSError, RuntimeError):
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": probe, "args": ["--automation", f"{artifacts}/probe-under-webdriver.png"]}}}}
        session = d.call("POST", "/session", caps)["sessionId"]
        s = f"/session/{session}"

        def script(source):
            return d.call("POST", f"{s}/execute/sync", {"script": source, "args": []})

        # The page marks the end of its own checks; a stalled page fails below.
        for _ in range(600):
            if script("return document.body.dataset.phase === 'done'"):
                break
            time.sleep(0.1)
        classes = script("return [...document.querySelectorAll('#results li')].map(li => li.className)")
        if len(classes) < 19 or any(c != "ok" for c in classes):
            failures.append(f"page checks: {classes}")
        title = d.call("GET", f"{s}/title")
        url = d.call("GET", f"{s}/url")
        rect = d.call("GET", f"{s}/window/rect")
        if title != "Корвенна":
            failures.append(f"title {title!r}")
        if url != "korvenna://localhost/index.html":
            failures.append(f"url {url!r}")
        if (rect["width"], rect["height"]) != (1100, 760):
            failures.append(f"window rect {rect}")
        time.sleep(1)  # lets the last lines paint before the picture; nothing is judged by time
        shot = d.call("GET", f"{s}/screenshot")
        with open(f"{artifacts}/webdriver-view.png", "wb") as f:
            f.write(base64.b64decode(shot))
        print(f"webdriver: title={title!r} url={url} rect={rect} page checks={len(classes)}", file=sys.stderr)
        try:
            d.call("DELETE", s)
        except RuntimeError as e:
            # The probe keeps its window on a close request (as closing to the tray will), so the
            # driver may find the window not closed; the session ends all the same.
            print(f"webdriver: ending the session: {e}", file=sys.stderr)
    except Exception as e:  # any driver failure is a test failure, reported as such
        failures.append(f"driver: {e}")
    finally:
        driver_proc.terminate()
        driver_proc.wait(timeout=30)
    for f in failures:
        print(f"FAIL {f}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
