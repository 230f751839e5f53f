#!/usr/bin/env python3
"""Start-up time of the program: from the process's start to the login screen's first paint, and
to the main screen after an automatic login.

    startup_bench.py <korvenna> <korvenna_test_shell> <korvenna_peer> <bare_webview> [runs]

Two ways of starting, alternating, each run a fresh process:
- direct: the program started as a user starts it. The process's start is the moment just before
  the exec (taken here, on the wall clock); the program's desktop layer, with
  KORVENNA_START_TIMELINE=1, writes the wall-clock time of each step of its start and the page's
  own paint timing (performance.timeOrigin and its first paint entry) as one line on standard
  error once the page has painted.
- through WebKitWebDriver (its --automation switch), the way this figure was taken before: the
  process's start from the kernel (/proc/<pid>/stat, 10 ms ticks), the rest from the same line.
  The driver's automation set-up (the session it opens with the program) is part of this one.
The timeline ends at the first of the page's states the shell names (shell_main.cpp): the login
form shown ("login-screen") or the chat list with its rows ("main-screen"), each taken at the frame
after the one in which it first held.
- automatic login: the test build against a fresh test peer, with a Secret Service (the keyring
  daemon) in the session: one run through WebDriver logs in with "remember" ticked, which seals the
  login into the configuration folder; then each run starts the test build directly, the page logs
  in by itself, and the timeline ends at the main screen.
- the reference: bare_webview (bench_bare_webview), a GTK window with one WebKitWebView at WebKit's
  defaults showing a one-word page, started directly: its page's navigation start and first paint
  are what WebKit itself takes to show a page.
Printed: every run with its timeline, then the median of each step over the runs of each way.
Run it under an X server (the custom target does so with Xvfb, openbox and a D-Bus session).
"""
import contextlib
import json
import os
import selectors
import signal
import socket
import statistics
import subprocess
import sys
import time
import urllib.error
import urllib.request

from korvenna_gui import FILL, Session, running_peer, start_driver, stop_driver

STEPS = ["create", "gtk", "context", "view", "requested", "navigation", "first-paint", "login-screen",
         "main-screen"]
NAMES = {"create": "Application::create", "gtk": "GTK initialised", "context": "web context made",
         "view": "view made", "requested": "page requested", "navigation": "navigation start (page)",
         "first-paint": "first paint (page)", "login-screen": "login screen drawn",
         "main-screen": "main screen drawn"}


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


def descendants(pid):
    out = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                kids = [int(c) for c in f.read().split()]
        except FileNotFoundError:
            continue
        for k in kids:
            out += [k] + descendants(k)
    return out


def process_start_epoch(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    start_ticks = int(fields[19])  # field 22 of the whole line
    with open("/proc/uptime") as f:
        uptime = float(f.read().split()[0])
    boot_epoch = time.time() - uptime
    return boot_epoch + start_ticks / os.sysconf("SC_CLK_TCK")


def timeline_of(stream, deadline):
    """Reads `stream` (a pipe of lines) until the timeline line; {step: seconds since the epoch}."""
    sel = selectors.DefaultSelector()
    sel.register(stream, selectors.EVENT_READ)
    buffered = b""
    while time.monotonic() < deadline:
        if not sel.select(timeout=max(0.0, deadline - time.monotonic())):
            continue
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            break
        buffered += chunk
        while b"\n" in buffered:
            line, buffered = buffered.split(b"\n", 1)
            text = line.decode(errors="replace")
            if "[desktop] start timeline:" in text:
                marks = {}
                for item in text.split("start timeline:", 1)[1].split():
                    if "=" in item:
                        k, v = item.split("=", 1)
                        try:
                            marks[k] = float(v) / 1000.0
                        except ValueError:
                            pass
                return marks
    raise RuntimeError("the program wrote no start timeline")


def end_family(pids):
    """SIGTERM to the first of `pids` (the program); waits, bounded, until all of them are gone."""
    for pid in pids[:1]:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and any(os.path.exists(f"/proc/{p}") for p in pids):
        time.sleep(0.05)


def direct_run(program, env=None):
    env = dict(env or os.environ, KORVENNA_START_TIMELINE="1")
    started = time.time()
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        marks = timeline_of(proc.stderr, time.monotonic() + 60)
    finally:
        family = [proc.pid] + descendants(proc.pid)
        end_family(family)
        proc.wait(timeout=30)
    return started, marks


def webdriver_run(program):
    # The product's web settings, also under automation (no screenshot is taken here).
    env = dict(os.environ, KORVENNA_START_TIMELINE="1", KORVENNA_WEB_TUNING_OFF="")
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    base = f"http://127.0.0.1:{port}"
    family = []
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
        programs = [c for c in descendants(driver.pid)
                    if os.path.realpath(f"/proc/{c}/exe") == os.path.realpath(program)]
        if len(programs) != 1:
            raise RuntimeError(f"cannot tell the program's process among {descendants(driver.pid)}")
        family = [programs[0]] + descendants(programs[0])
        started = process_start_epoch(programs[0])
        marks = timeline_of(driver.stderr, time.monotonic() + 60)
        try:
            call(base, "DELETE", f"/session/{session}")
        except RuntimeError:
            pass  # closing only hides the window (to the tray); the process is ended below
        return started, marks
    finally:
        driver.terminate()
        driver.wait(timeout=30)
        end_family(family)


@contextlib.contextmanager
def secret_service():
    """The keyring daemon (secrets only, an unlocked login keyring with an empty password) on the
    session bus, for as long as the block runs: the remembered login is sealed with its key."""
    daemon = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    daemon.stdin.write(b"\n")
    daemon.stdin.close()
    try:
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            owner = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                    "string:org.freedesktop.secrets"], capture_output=True, text=True)
            if "boolean true" in owner.stdout:
                break
            if daemon.poll() is not None:
                raise RuntimeError("the keyring daemon ended at its start")
            time.sleep(0.05)
        else:
            raise RuntimeError("the keyring daemon did not take its bus name")
        yield
    finally:
        daemon.terminate()
        daemon.wait(timeout=30)


def remember_login(test_shell, env):
    """Logs in once through WebDriver with "remember" ticked, as a user does on the first start."""
    driver_proc, d = start_driver(env)
    family = []
    try:
        s = Session(d, test_shell)
        try:
            if not s.holds("return document.querySelector('.card__title')?.textContent === 'Вход в Корвенну'"):
                raise RuntimeError("no login screen on the first start")
            s.sync("const box = document.querySelector('.remember input');"
                   " if (!box.checked) box.click(); return null;")
            s.sync(FILL, "anna", "anna-pass")
            if not s.holds("return !!document.querySelector('.screen .rail')"
                           " && document.querySelectorAll('.row').length > 0"):
                raise RuntimeError("no main screen after the first login")
            # The page remembers the login before it leaves the login screen (LoginScreen.svelte).
            saved = s.run("return await api.invoke('load_login', {});")
            if not (isinstance(saved, dict) and saved.get("ok")):
                raise RuntimeError(f"the login was not remembered: {saved}")
            programs = [c for c in descendants(driver_proc.pid)
                        if os.path.realpath(f"/proc/{c}/exe") == os.path.realpath(test_shell)]
            family = programs[:1] + (descendants(programs[0]) if programs else [])
        finally:
            s.end()
    finally:
        stop_driver(driver_proc)
        end_family(family)


BARE_PAGE = "data:text/html,<p>start</p>"


def bare_run(bare):
    started = time.time()
    proc = subprocess.Popen([bare, "--paint", BARE_PAGE], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        sel = selectors.DefaultSelector()
        sel.register(proc.stdout, selectors.EVENT_READ)
        deadline = time.monotonic() + 60
        buffered = b""
        while time.monotonic() < deadline and b"first-paint=" not in buffered and b"no paint" not in buffered:
            if sel.select(timeout=max(0.0, deadline - time.monotonic())):
                chunk = os.read(proc.stdout.fileno(), 65536)
                if not chunk:
                    break
                buffered += chunk
        marks = {}
        for item in buffered.decode(errors="replace").split():
            if "=" in item:
                k, v = item.split("=", 1)
                marks[k] = float(v) / 1000.0
        if "first-paint" not in marks:
            raise RuntimeError(f"the bare window reported no paint: {buffered!r}")
        return started, marks
    finally:
        end_family([proc.pid] + descendants(proc.pid))
        proc.wait(timeout=30)


def describe(started, marks):
    return ", ".join(f"{k} {(marks[k] - started) * 1000:.0f}" for k in STEPS if k in marks)


def main():
    program, test_shell, peer, bare = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    ways = [("direct", direct_run), ("through WebDriver", webdriver_run),
            ("bare WebKitGTK", lambda _: bare_run(bare))]
    auto = "automatic login"
    samples = {name: [] for name, _ in ways + [(auto, None)]}
    for i in range(runs):
        for name, run in ways:
            started, marks = run(program)
            samples[name].append({k: v - started for k, v in marks.items()})
            print(f"run {i + 1}, {name}: ms after the process's start: {describe(started, marks)}"
                  f" (load average {os.getloadavg()[0]:.2f})", flush=True)

    with secret_service(), running_peer(peer) as started_peer:
        if not started_peer:
            print("startup_bench: the peer did not start", file=sys.stderr)
            return 1
        env = started_peer[0]
        remember_login(test_shell, env)
        for i in range(runs):
            started, marks = direct_run(test_shell, env)
            if "main-screen" not in marks:
                raise RuntimeError(f"the automatic login did not reach the main screen: {describe(started, marks)}")
            samples[auto].append({k: v - started for k, v in marks.items()})
            print(f"run {i + 1}, {auto} (the test build, direct): ms after the process's start: "
                  f"{describe(started, marks)} (load average {os.getloadavg()[0]:.2f})", flush=True)
    ways.append((auto, None))
    print(f"\nshell_startup_bench: median of {runs} runs, ms after the process's start (under Xvfb),"
          f" load average {os.getloadavg()[0]:.2f} at the end")
    print(f"{'step':28s} " + " ".join(f"{name:>18s}" for name, _ in ways))
    for step in STEPS:
        cells = []
        for name, _ in ways:
            values = [s[step] for s in samples[name] if step in s]
            cells.append(f"{statistics.median(values) * 1000:18.0f}" if values else f"{'-':>18s}")
        print(f"{NAMES[step]:28s} " + " ".join(cells))
    return 0


if __name__ == "__main__":
    sys.exit(main())
