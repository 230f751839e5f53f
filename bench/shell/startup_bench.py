#!/usr/bin/env python3
"""Start-up time of the program: from the process's start to the page's first paint.

    startup_bench.py <korvenna> [runs]

Each run starts the program through WebKitWebDriver (its --automation switch), which is the
only way in from outside to read the page's paint timing. The process's start comes from the
kernel (/proc/<pid>/stat, 10 ms ticks), the first paint from the page's own
performance.getEntriesByType('paint') ("first-contentful-paint", else "first-paint") on the
same wall clock. Printed: every run, then the median, with the start of the page's navigation
beside it (how much of the time goes to the process and web view before the page is asked for).
Run it under an X server (the custom target does so with Xvfb, openbox and a D-Bus session).
"""
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(base, method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method=method, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=120) as r:
            return json.loads(r.read() or b"null")["value"]
    except urllib.error.HTTPError as e:
        raise RuntimeError(f"{method} {path}: {e.code} {e.read()[:300]!r}") from None


def children(pid):
    out = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            out += [int(c) for c in f.read().split()]
    return out


def process_start_epoch(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    start_ticks = int(fields[19])  # field 22 of the whole line
    with open("/proc/uptime") as f:
        uptime = float(f.read().split()[0])
    boot_epoch = time.time() - uptime
    return boot_epoch + start_ticks / os.sysconf("SC_CLK_TCK")


def one_run(program):
    programs = []
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], stdout=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{port}"
    try:
        for _ in range(100):
            try:
                call(base, "GET", "/status")
                break
            except (OSError, RuntimeError):
                time.sleep(0.05)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": program, "args": ["--automation"]}}}}
        session = call(base, "POST", "/session", caps)["sessionId"]
        s = f"/session/{session}"
        programs = [c for c in children(driver.pid) if os.path.realpath(f"/proc/{c}/exe") == os.path.realpath(program)]
        if len(programs) != 1:
            raise RuntimeError(f"cannot tell the program's process among {children(driver.pid)}")
        started = process_start_epoch(programs[0])
        timing = None
        for _ in range(600):
            timing = call(base, "POST", f"{s}/execute/sync", {"script": """
                const p = performance.getEntriesByType('paint');
                const e = p.find(x => x.name === 'first-contentful-paint') || p.find(x => x.name === 'first-paint');
                return e ? [performance.timeOrigin, e.startTime, e.name] : null;""", "args": []})
            if timing:
                break
            time.sleep(0.05)
        if not timing:
            raise RuntimeError("the page reported no paint")
        try:
            call(base, "DELETE", s)
        except RuntimeError:
            pass  # closing only hides or minimises the window now; the process is ended below
        origin, paint, name = timing
        return (origin + paint) / 1000.0 - started, origin / 1000.0 - started, name
    finally:
        driver.terminate()
        driver.wait(timeout=30)
        for pid in programs:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass


def main():
    program = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    paints, navigations = [], []
    for i in range(runs):
        paint, navigation, name = one_run(program)
        paints.append(paint)
        navigations.append(navigation)
        print(f"run {i + 1}: process start -> {name} {paint * 1000:.0f} ms "
              f"(navigation start at {navigation * 1000:.0f} ms)")
    print(f"median of {runs} runs: process start -> first paint {statistics.median(paints) * 1000:.0f} ms; "
          f"process start -> navigation start {statistics.median(navigations) * 1000:.0f} ms "
          f"(clock resolution 10 ms; under Xvfb, through WebDriver's automation mode)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
