"""What the GUI checks share: the failure list, bounded polls, a WebDriver client and session, the
X window as the window manager sees it, the test peer with a second client beside it, and the
page steps more than one check takes (the login form, the update banner, a chat row, the theme
and its picture).

The checks run under platform/desktop/tests/run_under_xvfb.sh (Xvfb, openbox, a private D-Bus
session), which puts this folder on PYTHONPATH, so a check imports it as

    from korvenna_gui import Session, check, report, ...
"""
import base64
import colorsys
import contextlib
import ctypes
import fcntl
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import zlib

import crash_report

# ---- failures: every check collects them and reports them once at the end

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def report(name):
    """Prints the failures and a summary line; answers the exit code. A crash of a program the check
    started comes first, with its backtrace's place (crash_report.py): what failed after it, a
    WebDriver session that the crash ended among them, follows from it."""
    crashes = crash_report.collect(os.environ.get("KORVENNA_ARTIFACTS") or tempfile.gettempdir())
    for f in crashes + failures:
        print(f"FAIL {f}", file=sys.stderr)
    print(f"{name}: {len(crashes) + len(failures)} failure(s)", file=sys.stderr)
    return 1 if crashes or failures else 0


def poll(condition, seconds=10, interval=0.05):
    """Looks at condition() until it holds or `seconds` have passed; answers its last value. A bounded
    wait for a state: how long it takes is never judged."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


# ---- WebDriver

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def webdriver_start_lock():
    """Held, machine-wide, while a driver or a driver's session starts. WebKitWebDriver takes its
    port, and the port of the program's inspector server, by asking for a free one and binding it
    only later, when the program starts: two checks starting at once can be handed the same port,
    and then one program's inspector server cannot start and its session fails. Checks that run
    side by side therefore start their drivers and sessions one at a time."""
    with open("/tmp/korvenna-webdriver-start.lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


class Driver:
    def __init__(self, port, timeout=120):
        self.base = f"http://127.0.0.1:{port}"
        self.timeout = timeout

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=self.timeout) as r:
                return json.loads(r.read() or b"null")["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read()[:300]!r}") from None


def start_driver(env=None, timeout=120, stderr=None, cwd=None):
    """WebKitWebDriver on a free port, once it answers; its process and a client for it. The
    program it starts writes its standard error where the driver's goes (`stderr`: a file), and
    works in `cwd`, where its core files go (crash_report.py)."""
    with webdriver_start_lock():
        port = free_port()
        proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stderr=stderr, cwd=cwd)
        d = Driver(port, timeout)

        def answers():
            try:
                d.call("GET", "/status")
                return True
            except (OSError, RuntimeError):
                return False

        poll(answers, seconds=30, interval=0.1)
    return proc, d


def stop_driver(proc):
    proc.terminate()
    proc.wait(timeout=30)


class Session:
    """One WebDriver session: the program `binary` started with `args` (--automation by default)."""

    def __init__(self, driver, binary, args=("--automation",)):
        self.d = driver
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": binary, "args": list(args)}}}}
        with webdriver_start_lock():
            self.id = driver.call("POST", "/session", caps)["sessionId"]
        self.s = f"/session/{self.id}"
        driver.call("POST", f"{self.s}/timeouts", {"script": 90000})

    def sync(self, source, *args):
        return self.d.call("POST", f"{self.s}/execute/sync", {"script": source, "args": list(args)})

    # `body` is the text of an async function that receives `api` (the page's global shell API)
    # and `args`; its result, or what it threw, comes back.
    def run(self, body, *args):
        script = ("const done = arguments[arguments.length - 1];"
                  "const args = Array.from(arguments).slice(0, -1);"
                  "const api = window.__korvennaShell;"
                  f"(async () => {{ {body} }})().then(v => done({{ok: v}}),"
                  " e => done({thrown: e, type: typeof e}));")
        return self.d.call("POST", f"{self.s}/execute/async", {"script": script, "args": list(args)})

    def holds(self, condition, seconds=60):
        """Polls the page's `condition` (a script's body); True once it holds."""
        return bool(poll(lambda: self.sync(condition), seconds=seconds, interval=0.1))

    def wait_for(self, condition, what, seconds=60):
        return self.holds(condition, seconds) or check(False, f"timed out waiting for {what}")

    def painted(self):
        """Waits until the page has painted two frames since the call. (Not document.fonts.ready: the
        GUI probe's page never settles it.)"""
        self.d.call("POST", f"{self.s}/execute/async", {"script": (
            "const done = arguments[arguments.length - 1];"
            " requestAnimationFrame(() => requestAnimationFrame(() => done(null)));"), "args": []})

    def end(self):
        try:
            self.d.call("DELETE", self.s)
        except RuntimeError as e:
            print(f"ending the WebDriver session: {e}", file=sys.stderr)


# WebDriver's key for an element reference, and its Enter key.
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
ENTER = "\ue007"


def element(s, css):
    return s.d.call("POST", f"{s.s}/element", {"using": "css selector", "value": css})[ELEMENT]


def click(s, css):
    """A click through WebDriver's own pointer on the element `css` names."""
    s.d.call("POST", f"{s.s}/element/{element(s, css)}/click", {})


def type_into(s, css, text):
    """Keys through WebDriver's keyboard: real key events in the web view, Enter included."""
    s.d.call("POST", f"{s.s}/element/{element(s, css)}/value", {"text": text})


def invoke_outcome(session, name, args):
    return session.run("return await api.invoke(args[0], args[1]);", name, args)


# WebKitGTK's WebDriver screenshot of a view that paints without the GL compositor (the product's
# setting, which the checks keep) answers only after the view's next paint, and a page at rest
# paints nothing. While the screenshot is taken, a transparent corner of the page changes colour
# on every frame: each change is painted, and leaves every pixel as it was.
_REPAINT_START = """
  if (window.__korvennaRepaint) return null;
  const spot = document.createElement('div');
  spot.setAttribute('aria-hidden', 'true');
  spot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;'
    + 'background:rgba(255,0,0,0)';
  document.documentElement.append(spot);
  let odd = false;
  const step = () => {
    if (window.__korvennaRepaint !== spot) return;
    odd = !odd;
    spot.style.backgroundColor = odd ? 'rgba(0,0,255,0)' : 'rgba(255,0,0,0)';
    requestAnimationFrame(step);
  };
  window.__korvennaRepaint = spot;
  requestAnimationFrame(step);
  return null;"""
_REPAINT_STOP = "window.__korvennaRepaint?.remove(); window.__korvennaRepaint = null; return null;"


def screenshot_png(driver, s):
    """The page's picture, once it has painted, as PNG bytes."""
    s.painted()
    s.sync(_REPAINT_START)
    try:
        return base64.b64decode(driver.call("GET", f"{s.s}/screenshot"))
    finally:
        s.sync(_REPAINT_STOP)


def save_screenshot(driver, s, artifacts, name):
    """The page's picture once it has painted, into the artifact folder."""
    with open(os.path.join(artifacts, name), "wb") as f:
        f.write(screenshot_png(driver, s))


def page_pixels(driver, s):
    """The page's picture once it has painted, as png_pixels gives it; its pixels are the page's
    CSS pixels where the device pixel ratio is 1. (WebKit's element screenshots miss what lies in
    the top layer, as the popovers do.)"""
    return png_pixels(screenshot_png(driver, s))


def png_samples(data):
    """A PNG's samples, unfiltered: (width, height, bytes per pixel, the rows' bytes one after
    another). Only 8-bit RGB or RGBA without interlacing, which WebKit's screenshots and the logo
    are; anything else is refused with ValueError."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, packed, header = 8, b"", None
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            packed += chunk
        at += 12 + length
    if not header or header[2] != 8 or header[3] not in (2, 6) or header[6] != 0:
        raise ValueError(f"a PNG this reader does not take: {header}")
    width, height, step = header[0], header[1], 3 if header[3] == 2 else 4
    raw, stride, out, above = zlib.decompress(packed), width * step, bytearray(), bytearray(width * step)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b, c = above[i], above[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += line
        above = line
    return width, height, step, bytes(out)


def png_pixels(data):
    """A screenshot's pixels: (width, height, rows of (r, g, b) tuples); see png_samples."""
    width, height, step, samples = png_samples(data)
    stride = width * step
    rows = [[tuple(samples[y * stride + x * step:y * stride + x * step + 3]) for x in range(width)]
            for y in range(height)]
    return width, height, rows


def colour_pixels(rows, box):
    """How many pixels of the picture's `box` (left, top, right, bottom) are of a colour of their
    own: saturated, and of a hue away from the box's commonest colour (its background). A glyph
    drawn in one text colour, its edges blended into the background, has none; a colour emoji has
    many."""
    left, top, right, bottom = (round(v) for v in box)
    counts = {}
    for row in rows[max(top, 0):max(bottom, 0)]:
        for px in row[max(left, 0):max(right, 0)]:
            counts[px] = counts.get(px, 0) + 1
    if not counts:
        return 0
    ground = max(counts, key=counts.get)
    ground_hue, ground_sat, _ = colorsys.rgb_to_hsv(*(v / 255 for v in ground))
    found = 0
    for px, n in counts.items():
        if max(px) - min(px) <= 60:
            continue
        hue = colorsys.rgb_to_hsv(*(v / 255 for v in px))[0]
        apart = min(abs(hue - ground_hue), 1 - abs(hue - ground_hue))
        if ground_sat < 0.25 or apart > 0.1:
            found += n
    return found


# ---- the X window as the window manager sees it

def x_windows(name, only_visible=True):
    visible = ["--onlyvisible"] if only_visible else []
    out = subprocess.run(["xdotool", "search", *visible, "--name", f"^{name}$"], capture_output=True, text=True)
    return [w for w in out.stdout.split() if w]


def xprop(window, prop):
    return subprocess.run(["xprop", "-id", window, prop], capture_output=True, text=True).stdout.strip()


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True)


def geometry(window):
    """x, y, width and height as xdotool reads them."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def request_close(window):
    """Asks the window manager to close `window` (_NET_CLOSE_WINDOW, as a task bar does): the window
    gets the manager's close whichever window has the focus, which a close key does not."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):  # XEvent: 24 longs whatever the kind
        _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display for the close request")
    try:
        event = Event()
        event.message.type = 33  # ClientMessage
        event.message.window = int(window, 0) if isinstance(window, str) else window
        event.message.message_type = x11.XInternAtom(display, b"_NET_CLOSE_WINDOW", 0)
        event.message.format = 32
        event.message.data[1] = 2  # from a pager or task bar, which the manager always obeys
        substructure = (1 << 19) | (1 << 20)  # SubstructureNotifyMask | SubstructureRedirectMask
        x11.XSendEvent(display, x11.XDefaultRootWindow(display), 0, substructure, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


# ---- the test peer and a run of the test build against it

class PeerProcess:
    """The test peer as a process of its own on 127.0.0.1 in the state folder `state` (and `args`
    of its own). It can be stopped (SIGTERM: with --keep-state it saves its messenger into the
    folder) and started again on the same port, with the same key and state; `args` may change
    between starts. It takes --control lines (`control`), and `wait_ended` waits for a stop it made
    itself (the request fault "stop")."""

    def __init__(self, peer, state, args=()):
        self.peer = peer
        self.state = state
        self.args = list(args)
        self.proc = None
        self.port = None
        self.key = subprocess.run([peer, "--state-dir", state, "--print-key"], capture_output=True, text=True,
                                  check=True).stdout.strip()

    def start(self):
        """Starts it on its last port (the first time on one the system picks); True once it has
        reported the port, else a recorded failure."""
        self.proc = subprocess.Popen([self.peer, "--state-dir", self.state, "--port", str(self.port or 0), "--control",
                                      *self.args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        port_line = self.proc.stdout.readline().strip()
        if not check(port_line.isdigit() and (self.port is None or int(port_line) == self.port),
                     f"the peer's first line is its port {self.port or ''}: {port_line!r}"
                     f" (exit code {self.proc.poll()})"):
            self.stop()
            return False
        self.port = int(port_line)
        return True

    def control(self, line):
        """One --control line ("fault-request silence OpenChat", "fault-request none"); True once
        the peer answered "ok", else a recorded failure."""
        if not check(self.proc is not None and self.proc.poll() is None, f"the peer runs for {line!r}"):
            return False
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        return check(answer == "ok", f"the peer's answer to {line!r}: {answer!r}")

    def wait_ended(self, seconds=30):
        """Waits until the peer has ended by itself; answers its exit code (None: it still runs, a
        recorded failure). It can be started again afterwards."""
        if self.proc is None:
            return None
        try:
            code = self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            check(False, f"the peer ended by itself within {seconds} s")
            return None
        self._close(self.proc)
        self.proc = None
        return code

    @staticmethod
    def _close(proc):
        for stream in (proc.stdin, proc.stdout):
            try:
                stream.close()
            except OSError:  # the peer is gone: what was left to flush has nowhere to go
                pass

    def stop(self):
        """Ends it with SIGTERM and waits for it; answers its exit code (None when it was not running)."""
        if self.proc is None:
            return None
        proc, self.proc = self.proc, None
        proc.terminate()
        try:
            code = proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            code = proc.wait(timeout=30)
        self._close(proc)
        return code

    def env(self):
        """The environment that points the test build of the program at it (KORVENNA_TEST_SERVER,
        KORVENNA_TEST_SERVER_KEY)."""
        return dict(os.environ, KORVENNA_TEST_SERVER=f"127.0.0.1:{self.port}", KORVENNA_TEST_SERVER_KEY=self.key)


@contextlib.contextmanager
def running_peer(peer, args=()):
    """The test peer on 127.0.0.1 with a fresh state folder (and `args` of its own). Yields the
    environment that points the test build of the program at it (KORVENNA_TEST_SERVER,
    KORVENNA_TEST_SERVER_KEY) beside its port and public key, or None (a recorded failure) when the
    peer did not report its port."""
    with tempfile.TemporaryDirectory() as state:
        started = PeerProcess(peer, state, args)
        try:
            yield (started.env(), started.port, started.key) if started.start() else None
        finally:
            started.stop()


def drive(env, step, *args, stderr=None):
    """Runs step(driver, *args) with WebKitWebDriver started in `env`."""
    driver_proc, d = start_driver(env, stderr=stderr)
    try:
        step(d, *args)
    except Exception as e:  # a driver failure is a test failure, reported as such
        failures.append(f"driver: {e}")
    finally:
        stop_driver(driver_proc)


def peer_check_main(name, step, stderr=None):
    """The whole run of a check that drives the test build against the peer with the peer tests'
    line client beside it, from the command line

        <korvenna_test_shell> <korvenna_peer> <peer_line_client> <artifact folder>

    as step(driver, test_shell, line_client, port, key, artifacts). The program's standard error
    goes to `stderr` (a file) when one is given. Answers the exit code."""
    test_shell, peer, line_client, artifacts = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    os.makedirs(artifacts, exist_ok=True)
    with running_peer(peer) as started:
        if started:
            env, port, key = started
            drive(env, step, test_shell, line_client, port, key, artifacts, stderr=stderr)
    return report(name)


class LineClient:
    """The second client: one request body a line in, one answer body a line out."""

    def __init__(self, binary, port, key, nickname, password):
        self.proc = subprocess.Popen([binary, str(port), key, nickname, password], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, encoding="utf-8")
        self.login = self._answer()

    def _answer(self):
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError(f"the second client ended, exit code {self.proc.wait(timeout=30)}")
        return json.loads(line)

    def call(self, body):
        self.proc.stdin.write(json.dumps(body, ensure_ascii=False) + "\n")
        self.proc.stdin.flush()
        return self._answer()

    def send(self, chat, text):
        answer = self.call({"SendMessage": {"container_tenant_id": chat, "text": text, "reply_to": None}})
        check("MessageAccepted" in answer, f"the peer took Boris's message: {answer}")

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.terminate()
            self.proc.wait(timeout=30)


# ---- page steps

# The peer's demo chat of Anna with Boris, oldest message first.
DIRECT_CHAT = ["Привет, Борис! Как прошли выходные?", "Отлично! Ходили в горы, вот вид с перевала.",
               "Красота! В следующий раз зовите меня."]

# Fills the login form with arguments[0] and arguments[1] and sends it.
FILL = """
const set = (el, v) => { el.value = v; el.dispatchEvent(new Event('input', {bubbles: true})); };
set(document.querySelector('.k-field__control'), arguments[0]);
set(document.querySelector('input.pass'), arguments[1]);
document.querySelector('form.card button[type=submit]').click();
return null;"""

def log_in(s, nickname="anna", password="anna-pass"):
    """The login form filled and sent; True once the main screen shows."""
    s.wait_for("return document.querySelector('.card__title')?.textContent === 'Вход в Корвенну'",
               "the login screen")
    s.sync(FILL, nickname, password)
    return s.wait_for("return !!document.querySelector('.screen .rail')", "the main screen after login")


# The update banner's title and line, or null while it is not shown.
UPDATE_BANNER = """const el = document.querySelector('.upd');
return el && {title: el.querySelector('.upd__title').textContent,
              line: el.querySelector('.upd__line').textContent};"""

# Opens the chat list's row titled arguments[0].
OPEN_ROW = """const row = [...document.querySelectorAll('.row')]
    .find(r => r.querySelector('.row__title').textContent === arguments[0]);
row.click(); return null;"""


def theme_shot(driver, s, artifacts, theme, label, name="korvenna-main"):
    """Picks the theme `label` in the settings panel, back to the chats, and takes the picture."""
    s.sync("document.querySelector('.rail__btn[aria-label=\"Настройки\"]').click(); return null;")
    if not s.wait_for("return !!document.querySelector('.settings')", "the settings panel"):
        return
    s.sync("[...document.querySelectorAll('.settings__choice')].find(b => b.textContent === arguments[0]).click();"
           " document.querySelector('.rail__btn[aria-label=\"Чаты\"]').click(); return null;", label)
    if s.wait_for(f"return document.documentElement.dataset.theme === '{theme}'"
                  " && document.querySelectorAll('.bub__text').length > 0", f"the main screen in {theme}"):
        save_screenshot(driver, s, artifacts, f"{name}-{theme}.png")


# ---- attachments: files chosen, uploaded and sent; recordings; players; downloads

# Puts files on the file input args[0] as a user's choice would, then reports the change. A file
# is {name, width, height} (a PNG drawn on a canvas), {name, type, base64}, or {name, type,
# pattern, size} (bytes made by one of two formulas, so the check knows them too: "doc" is
# doc_bytes below, any other pattern the digits 0 to 9 of media_check's large document).
CHOOSE = """
const [selector, specs] = args;
const files = [];
for (const spec of specs) {
  if (spec.width) {
    const c = document.createElement('canvas');
    c.width = spec.width; c.height = spec.height;
    const g = c.getContext('2d');
    const grad = g.createLinearGradient(0, 0, spec.width, spec.height);
    grad.addColorStop(0, '#1b6ca8'); grad.addColorStop(1, '#f2b134');
    g.fillStyle = grad; g.fillRect(0, 0, spec.width, spec.height);
    g.fillStyle = '#ffffff'; g.font = '64px sans-serif'; g.fillText(spec.name, 40, 120);
    const blob = await new Promise((resolve) => c.toBlob(resolve, 'image/png'));
    files.push(new File([blob], spec.name, {type: 'image/png'}));
  } else if (spec.base64) {
    const bytes = Uint8Array.from(atob(spec.base64), (ch) => ch.charCodeAt(0));
    files.push(new File([bytes], spec.name, {type: spec.type}));
  } else {
    const bytes = new Uint8Array(spec.size);
    if (spec.pattern === 'doc') for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + 7) & 255;
    else for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + (i >> 12)) % 10;
    files.push(new File([bytes], spec.name, {type: spec.type}));
  }
}
const input = document.querySelector(selector);
const chosen = new DataTransfer();
for (const f of files) chosen.items.add(f);
input.files = chosen.files;
const taken = input.files.length;  // the composer empties the input once it has read it
input.dispatchEvent(new Event('change', {bubbles: true}));
return taken;"""

PHOTO_INPUT = '.composer__picker[accept="image/*"]'
AUDIO_INPUT = '.composer__picker[accept="audio/*"]'
FILE_INPUT = '.composer__picker:not([accept])'

READY_TO_SEND = ("const c = document.querySelector('.composer__chip');"
                 " return !!c && !c.classList.contains('composer__chip--uploading')"
                 " && !document.querySelector('.composer__send').disabled"
                 " && document.querySelector('.composer__chipname').textContent;")
BUBBLE_COUNT = "return document.querySelectorAll('.bub').length;"
LAST_MID = "return Number([...document.querySelectorAll('.bub')].at(-1).dataset.mid);"


def doc_bytes(size):
    return bytes((i * 31 + 7) & 255 for i in range(size))


def send_files(s, selector, specs, label):
    """Chooses the files, waits for their upload and sends them; answers the new bubble's message id."""
    before = s.sync(BUBBLE_COUNT)
    chosen = s.run(CHOOSE, selector, specs)
    if not check(chosen.get("ok") == len(specs), f"{label}: the input took the files: {chosen}"):
        return None
    if not s.holds(READY_TO_SEND, seconds=120):
        state = s.sync("return {chip: document.querySelector('.composer__chip')?.textContent ?? null,"
                       " error: document.querySelector('.composer__error')?.textContent ?? null,"
                       " send: document.querySelector('.composer__send')?.disabled};")
        check(False, f"{label}: the upload did not end ready to send: {state}")
        return None
    chip = s.sync("return document.querySelector('.composer__chipname').textContent;")
    click(s, ".composer__send")
    if not s.wait_for(f"return document.querySelectorAll('.bub').length === {before + 1}", f"{label}: its bubble"):
        return None
    return s.sync(LAST_MID), chip


def bubble(s, mid, script):
    return s.sync(f"const b = document.querySelector('.bub[data-mid=\"{mid}\"]'); {script}")


def tiles_loaded(s, mid, count):
    """The bubble's picture tiles loaded from the media scheme."""
    return bubble(s, mid, "const imgs = [...b.querySelectorAll('img.att-img__pic')];"
                          f" return imgs.length === {count} && imgs.every(i => i.src.startsWith('media://localhost/m?c=')"
                          " && i.complete && i.naturalWidth > 0);")


def saved_files(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def wait_for_file(folder, name, seconds=60):
    return poll(lambda: os.path.isfile(os.path.join(folder, name)), seconds=seconds, interval=0.1)


def point_downloads_at(folder, config=None):
    """The user-dirs file in the configuration folder `config` (by default the private home's), as
    xdg-user-dirs writes it: GLib, and so the shell's downloads, take `folder` for XDG_DOWNLOAD_DIR."""
    config = config or os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.environ["HOME"], ".config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "user-dirs.dirs"), "w", encoding="utf-8") as f:
        f.write(f'XDG_DOWNLOAD_DIR="{folder}"\n')


# The page's uploads as they leave for the shell (SHA-256 and length of the body, its headers) and
# every capture stream it asked for: run in the page before a recording, stop_and_upload waits for
# its uploads.
RECORDING_WATCH = """
window.__rec = {uploads: [], streams: [], failures: []};
const realFetch = window.fetch;
window.fetch = async (input, init = {}) => {
  const url = typeof input === 'string' ? input : input.url;
  if (url.endsWith('/ipc/upload_media_chunked')) {
    const body = init.body;
    let digest = [];
    try {
      digest = new Uint8Array(await crypto.subtle.digest('SHA-256', body));
    } catch (e) {
      window.__rec.failures.push(String(e));
    }
    const headers = Object.fromEntries(new Headers(init.headers ?? {}).entries());
    window.__rec.uploads.push({
      kind: headers['x-media-kind'], name: headers['x-filename'], length: body.length,
      sha256: Array.from(digest).map(b => b.toString(16).padStart(2, '0')).join(''),
      head: Array.from(body.subarray(0, 12))});
  }
  return realFetch(input, init);
};
const devices = navigator.mediaDevices;
const ask = devices.getUserMedia.bind(devices);
devices.getUserMedia = async (constraints) => {
  const stream = await ask(constraints);
  window.__rec.streams.push(stream);
  return stream;
};
// When each recorder started and was stopped (ms of the page's clock): the recording's true length.
window.__rec.spans = [];
const start = MediaRecorder.prototype.start;
const stop = MediaRecorder.prototype.stop;
MediaRecorder.prototype.start = function (...args) {
  window.__rec.spans.push({start: performance.now(), stop: null});
  return start.apply(this, args);
};
MediaRecorder.prototype.stop = function (...args) {
  const span = window.__rec.spans[window.__rec.spans.length - 1];
  if (span && span.stop === null) span.stop = performance.now();
  return stop.apply(this, args);
};
return null;"""

RECORDED_UPLOADS = "return window.__rec.uploads;"
# Each stream's tracks as "kind:state".
CAPTURE_TRACKS = "return window.__rec.streams.map(s => s.getTracks().map(t => t.kind + ':' + t.readyState).sort());"
RECORDING_STRIP = """const el = document.querySelector('.composer__rec');
return el ? [el.querySelector('.composer__reclabel').textContent, el.querySelector('.composer__rectime').textContent] : null;"""
COMPOSER_CHIP = """const chip = document.querySelector('.composer__chip');
if (!chip) return null;
return {name: chip.querySelector('.composer__chipname').textContent,
        uploading: chip.classList.contains('composer__chip--uploading'),
        audio: !!chip.querySelector('audio')};"""
COMPOSER_ERROR = "return document.querySelector('.composer__error')?.textContent ?? null;"

# Whether the last player found by `css` has loaded the medium's metadata: a duration, and for video
# a picture size. The players load an object URL of the bytes, fetched on their first play: a
# player without one is played (muted) once, and paused again as soon as it plays, so that a
# later play starts from a paused player as a user's would.
PLAYER_READY = """const all = document.querySelectorAll(arguments[0]);
const el = all[all.length - 1];
if (el && !el.src && !el.dataset.played) {
  el.dataset.played = '1';
  el.muted = true;
  el.addEventListener('playing', () => el.pause(), {once: true});
  el.play().catch(() => {});
}
if (!el || !el.src) return null;
if (el.error) return {error: el.error.code + ' ' + el.error.message};
if (el.readyState < 1) return null;
return {duration: el.duration, width: el.videoWidth ?? 0, height: el.videoHeight ?? 0};"""


def mp4_media_length(data):
    """The length in seconds of the samples a fragmented MP4 holds, read from its fragments alone
    (each track from its earliest fragment start to its latest end, the longest track), whatever
    its headers say; None for anything else."""
    def boxes(start, end):
        at = start
        while at + 8 <= end:
            size, kind = struct.unpack(">I4s", data[at:at + 8])
            body = at + 8
            if size == 1:
                size, = struct.unpack(">Q", data[at + 8:at + 16])
                body = at + 16
            elif size == 0:
                size = end - at
            if size < body - at or at + size > end:
                return
            yield kind, body, at + size
            at += size

    def first(kind, start, end):
        return next(((b, e) for k, b, e in boxes(start, end) if k == kind), None)

    top = list(boxes(0, len(data)))
    moov = next(((b, e) for k, b, e in top if k == b"moov"), None)
    if not moov:
        return None
    timescales = {}
    for kind, b, e in boxes(*moov):
        if kind != b"trak":
            continue
        tkhd, mdia = first(b"tkhd", b, e), first(b"mdia", b, e)
        mdhd = mdia and first(b"mdhd", *mdia)
        if not (tkhd and mdhd):
            continue
        track, = struct.unpack(">I", data[tkhd[0] + (20 if data[tkhd[0]] == 1 else 12):][:4])
        timescales[track], = struct.unpack(">I", data[mdhd[0] + (20 if data[mdhd[0]] == 1 else 12):][:4])
    spans = {}
    for kind, b, e in top:
        if kind != b"moof":
            continue
        for k, tb, te in boxes(b, e):
            if k != b"traf":
                continue
            tfhd, tfdt = first(b"tfhd", tb, te), first(b"tfdt", tb, te)
            flags, track = struct.unpack(">II", data[tfhd[0]:tfhd[0] + 8])
            at = tfhd[0] + 8 + (8 if flags & 1 else 0) + (4 if flags & 2 else 0)
            default = struct.unpack(">I", data[at:at + 4])[0] if flags & 8 else 0
            wide = tfdt and data[tfdt[0]] == 1
            start = struct.unpack(">Q" if wide else ">I", data[tfdt[0] + 4:tfdt[0] + (12 if wide else 8)])[0] if tfdt else 0
            total = 0
            for rk, rb, _ in boxes(tb, te):
                if rk != b"trun":
                    continue
                rflags, count = struct.unpack(">II", data[rb:rb + 8])
                p = rb + 8 + (4 if rflags & 1 else 0) + (4 if rflags & 4 else 0)
                each = 4 * sum(1 for f in (0x100, 0x200, 0x400, 0x800) if rflags & f)
                if rflags & 0x100:
                    total += sum(struct.unpack(">I", data[p + i * each:p + i * each + 4])[0] for i in range(count))
                else:
                    total += count * default
            low, high = spans.get(track, (start, start + total))
            spans[track] = (min(low, start), max(high, start + total))
    lengths = [(high - low) / timescales[t] for t, (low, high) in spans.items() if timescales.get(t)]
    return max(lengths) if lengths else None


def choose_attach(s, label):
    """Picks `label` in the composer's attach menu."""
    s.sync("document.querySelector('.composer__attach').click(); return null;")
    if not s.wait_for("return !!document.querySelector('.attach')", "the attach menu"):
        return False
    s.sync("[...document.querySelectorAll('.attach__item')].find(b => b.textContent.trim() === arguments[0]).click();"
           " return null;", label)
    return True


def record(s, label, strip_label, artifacts=None, driver=None, seconds=2):
    """Starts a recording and waits until the strip has counted `seconds` seconds."""
    if not choose_attach(s, label):
        return False
    if not s.wait_for("return !!document.querySelector('.composer__rec')", f"the strip of {label}"):
        check(False, f"the error line instead: {s.sync(COMPOSER_ERROR)!r}")
        return False
    check(s.sync(RECORDING_STRIP)[0] == strip_label, f"the strip's label: {s.sync(RECORDING_STRIP)}")
    # That many seconds or more: a slow poll may miss the second the strip shows them.
    if not s.wait_for("const t = document.querySelector('.composer__rectime')?.textContent;"
                      " if (!t) return false; const [m, sec] = t.split(':').map(Number);"
                      f" return m * 60 + sec >= {seconds};", f"0:0{seconds} in the strip of {label}"):
        check(False, f"the strip {s.sync(RECORDING_STRIP)}, the chip {s.sync(COMPOSER_CHIP)},"
                     f" the error line {s.sync(COMPOSER_ERROR)!r}, the tracks {s.sync(CAPTURE_TRACKS)}")
        return False
    if artifacts:
        save_screenshot(driver, s, artifacts, "korvenna-recording-strip.png")
    return True


def stop_and_upload(s, name_label, expected_uploads):
    """"Стоп", and the recording uploaded as the watch's `expected_uploads`-th upload with its chip
    `name_label` ready to send; answers the watch's record of the upload."""
    s.sync("document.querySelector('.composer__recstop').click(); return null;")
    if not s.wait_for(f"return window.__rec.uploads.length === {expected_uploads}", f"the upload of {name_label}"):
        check(False, f"the error line: {s.sync(COMPOSER_ERROR)!r}; the watch: {s.sync('return window.__rec.failures;')}")
        return None
    s.wait_for("const c = document.querySelector('.composer__chip');"
               " return !!c && !c.classList.contains('composer__chip--uploading')"
               f" && c.querySelector('.composer__chipname').textContent === '{name_label}';",
               f"the chip of {name_label}")
    check(s.sync(COMPOSER_ERROR) is None, f"no error line: {s.sync(COMPOSER_ERROR)!r}")
    check(s.sync(RECORDING_STRIP) is None, "the strip gone")
    return s.sync(RECORDED_UPLOADS)[-1]


def send_and_find(s, selector):
    """Sends the pending recording; answers once its message's player shows in the feed."""
    count = s.sync(f"return document.querySelectorAll('{selector}').length;")
    s.sync("document.querySelector('.composer__send').click(); return null;")
    return s.wait_for(f"return document.querySelectorAll('{selector}').length === {count + 1}",
                      f"the sent message's {selector}")


def player_ready(s, css, what):
    """Waits until the last player `css` finds has loaded its medium's metadata; answers what
    PLAYER_READY reads of it, or None (a recorded failure)."""
    state = None

    def ready():
        nonlocal state
        state = s.sync(PLAYER_READY, css)
        return state

    if not check(poll(ready, seconds=60, interval=0.2), f"{what}: the player never loaded the recording"):
        return None
    check("error" not in state, f"{what}: the player failed: {state}")
    return state


def play_to_playing(s, player):
    """Plays the media element `player` (a script expression) muted; {"ok": True} once it has
    reached "playing", {"ok": False} when 30 s pass first. (A player without its bytes yet fetches
    them on this play and plays them when they are there: the promise of the first play may be
    cut short by that.)"""
    return s.run(f"const p = {player}; p.muted = true;"
                 " const playing = new Promise((resolve) => p.addEventListener('playing', () => resolve(true),"
                 " {once: true}));"
                 " p.play().catch(() => {}); return await Promise.race([playing,"
                 " new Promise((resolve) => setTimeout(() => resolve(false), 30000))]);")


# ---- the side panels

# Sets a field as typing does: its value, then the event the page listens to.
SET = """const el = document.querySelector(arguments[0]);
el.value = arguments[1];
el.dispatchEvent(new Event(arguments[2] || 'input', {bubbles: true}));
return null;"""
CLICK = "document.querySelector(arguments[0]).click(); return null;"
RAIL = '.rail__btn[aria-label="{}"]'
USERS = """return [...document.querySelectorAll('.user')].map(u => ({
    name: u.querySelector('.user__name').textContent,
    nick: u.querySelector('.user__nick')?.textContent ?? null}));"""
CLICK_USER = """[...document.querySelectorAll('.user')]
    .find(u => u.querySelector('.user__name').textContent === arguments[0]).click(); return null;"""
INFO = """const q = s => document.querySelector(s);
return {title: q('.info__name')?.textContent ?? null,
        subtitle: q('.head__subtitle')?.textContent ?? null,
        about: [...document.querySelectorAll('.about__row')]
          .map(r => [r.querySelector('.about__key').textContent, r.querySelector('.about__value').textContent]),
        members: [...document.querySelectorAll('.member')]
          .map(m => [m.querySelector('.member__name').textContent, m.querySelector('.member__role').textContent])};"""
CHAT_ID = """const chats = await api.invoke('list_chats', {});
return chats.find(c => c.title === args[0])?.container_tenant_id ?? null;"""


def chat_open(title):
    return f"return !!document.querySelector('.chatview[aria-label=\"Чат: {title}\"]')"


def open_chat_with_info(s, title):
    """Opens the chat `title` with the information panel beside it, once its information came."""
    s.sync(OPEN_ROW, title)
    if not s.wait_for(chat_open(title), f"the chat {title} open"):
        return None
    s.sync("if (!document.querySelector('.info')) document.querySelector('.chatview__head').click(); return null;")
    if not s.wait_for(f"return document.querySelector('.info__name')?.textContent === '{title}'",
                      f"the information of {title}"):
        return None
    return s.sync(INFO)


def new_chat_panel(s):
    s.sync(CLICK, RAIL.format("Новый чат"))
    return s.wait_for("return !!document.querySelector('.newchat')", "the new-chat panel")


def create_chat(s, title, kind):
    """Creates the group (`kind` "g") or channel ("c") `title` in the new-chat panel; answers its number
    once it opens."""
    if not new_chat_panel(s):
        return None
    s.sync(CLICK, ".group__toggle")
    s.wait_for("return !!document.querySelector('.group__body')", "the group section open")
    s.sync(SET, 'input[aria-label="Название группы/канала"]', title)
    s.sync(SET, ".group__kind select", kind, "change")
    s.sync(CLICK, ".group__body .k-btn--primary")
    if not s.wait_for(chat_open(title), f"the new chat {title} open"):
        return None
    return s.run(CHAT_ID, title).get("ok")


def join_group(s, number, title):
    """Joins the group by its number (as typed: `number` is a string) in the new-chat panel;
    True once the group `title` opens."""
    if not new_chat_panel(s):
        return False
    s.sync(CLICK, ".group__toggle")
    s.wait_for("return !!document.querySelector('.group__body')", "the group section open")
    s.sync(SET, 'input[aria-label="ID группы"]', number)
    s.sync(CLICK, ".group__body .k-btn--ghost")
    return s.wait_for(chat_open(title), f"the joined group {title} open")


def open_profile(s):
    """The profile panel from the rail; answers its "О себе" text once loaded, or None."""
    s.sync(CLICK, RAIL.format("Профиль"))
    if not s.wait_for("return !!document.querySelector('#profile-bio')", "the profile loaded"):
        return None
    return s.sync("return document.querySelector('#profile-bio').value;")


def save_bio(s, text):
    """Writes `text` as "О себе" in the open profile panel and saves it; True once "Сохранено" shows
    (an edit hides the last save's status, so it is this save's)."""
    s.sync(SET, "#profile-bio", text)
    if not s.wait_for("return !document.querySelector('.profile__status')", "the last save's status hidden by the edit"):
        return False
    s.sync(CLICK, ".profile__actions .k-btn--primary")
    return s.wait_for("return document.querySelector('.profile__status')?.textContent === 'Сохранено'", "the save")
