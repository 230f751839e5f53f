#!/usr/bin/env python3
"""The program started as a user starts it (no automation, no WebDriver), driven with the real
keyboard and pointer through the X server (xdotool) and read from its console lines.

    user_start_check.py <korvenna_test_shell> <korvenna_peer> <artifact folder>

Run by run_under_xvfb.sh (Xvfb, openbox, a private D-Bus session) under a Python with GLib's
bindings: the notice's button is found through the accessibility bus (AT-SPI), as a screen reader
finds it, and clicked with the pointer. The program writes its start timeline
(KORVENNA_START_TIMELINE=1) at each load of the page, which says when the login form is shown.

1. The keyboard: once the login form is shown, the title bar's × clicked (with no tray on the
   desktop it minimises the window) and the window restored, "anna" typed, Tab, "anna-pass" typed
   and Enter log Anna in: the keys reached the login field, not the × the pointer pressed, and
   after Tab the password field. After a kill of the web process the page is loaded anew on the
   program's session: the main screen, with no second login.
2. The web process killed from outside (SIGKILL) until the reloading stops: the window's own text
   says so (WebKitGTK reports a kill as a crash, so the text names both), its button "Закрыть
   программу" is there, and a click on it ends the program with exit code 0.
3. The web process stopped through WebKit's API three times (the test build's SIGUSR2): the text
   names the program's own stops, and Enter, the button having the keyboard focus, ends the
   program with 0.
4. The web process killed before it has started the page (its sandbox killed as it appears,
   before the web process has told WebKit its id, which WebKit does not survive): the program
   starts anew in its place (the same process) and shows its login form; such ends count with the
   others, and the third within the minute (a kill before the load, a kill after it, a kill before
   the load) starts it anew on its own text, whose button Enter presses: exit code 0.
5. A user started with folders of their own that are not there yet (a second user's
   XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME, and a new home folder): the program makes them,
   private, and shows its login form with its web process in the sandbox. A home folder that cannot
   be made (a file in its place) is said, and the page starts without the sandbox, which needs one.
"""
import os
import signal
import subprocess
import sys

import korvenna_a11y
from korvenna_a11y import Atspi
from korvenna_gui import PeerProcess, check, geometry, poll, report, xprop
from korvenna_tray import wait_window

TIMELINE = "[desktop] start timeline:"
LOGGED_IN = "[net] вход выполнен: Анна Смирнова"
NOTICE = "[desktop] окно показывает свой текст вместо страницы: "
TEXT_START = "Страница Корвенны перестала работать: её процесс трижды за минуту "
TEXT_END = ". Закройте программу кнопкой ниже и запустите её снова."
BUTTON = "Закрыть программу"
LOST = "[desktop] веб-процесс страницы завершился, не успев начать работу (сбой): "
BANNER = "══════════ Корвенна client — старт ══════════"


def descendants(pid):
    out = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                kids = [int(c) for c in f.read().split()]
        except OSError:
            continue
        for k in kids:
            out += [k] + descendants(k)
    return out


def signal_quietly(pid, signum):
    try:
        os.kill(pid, signum)
    except ProcessLookupError:
        pass


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


# Three ends of the web process within this stop the reloading instead of within the product's
# minute: each end here follows a whole reload of the page, which a slow machine can stretch past
# a minute; ten minutes is longer than the check may run.
RECOVERY_WINDOW_MS = 600_000


class Program:
    """The test build as a user starts it: no arguments, its standard error in the artifact folder."""

    def __init__(self, binary, artifacts, name, env):
        self.name = name
        self.log_path = os.path.join(artifacts, f"{name}.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([binary], stdout=subprocess.DEVNULL, stderr=self.log,
                                     env={**env, "KORVENNA_START_TIMELINE": "1",
                                          "KORVENNA_TEST_RECOVERY_WINDOW_MS": str(RECOVERY_WINDOW_MS)})

    def lines(self):
        self.log.flush()
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def wait_line(self, condition, what, after=0, seconds=60):
        found = poll(lambda: next((l for l in self.lines()[after:] if condition(l)), None) or self.proc.poll() is not None,
                     seconds=seconds, interval=0.1)
        if isinstance(found, str):
            return found
        check(False, f"{self.name}: timed out waiting for {what} (exit code {self.proc.poll()})")
        return None

    def page_loaded(self, after, screen):
        """The timeline of a load after line `after` that reached `screen`."""
        line = self.wait_line(lambda l: l.startswith(TIMELINE) and " navigation=" in l, "the page's load", after)
        return bool(line) and check(f" {screen}=" in line, f"{self.name}: the page shows {screen}: {line}")

    def web_processes(self):
        return [p for p in descendants(self.proc.pid) if alive(p) and open(f"/proc/{p}/comm").read().strip()
                .startswith("WebKitWebProces")]

    def sandboxes(self):
        """The bubblewrap children of the program that run its web processes."""
        found = set()
        for pid in descendants(self.proc.pid):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    command = f.read().split(b"\0")
                with open(f"/proc/{pid}/comm") as f:
                    name = f.read().strip()
            except OSError:
                continue
            if name == "bwrap" and any(part.endswith(b"/WebKitWebProcess") for part in command):
                found.add(pid)
        return found

    def kill_before_the_load(self, known=frozenset()):
        """Kills the sandbox that starts the program's next web process (one not in `known`) as
        soon as it shows, before the web process in it has started: the sandbox is stopped, then
        everything it has started so far, and then all of it is killed. True once it has been."""
        def sandbox():
            for pid in self.sandboxes() - known:
                tree, stopped = [pid], set()
                while set(tree) != stopped:
                    for p in tree:
                        if p not in stopped:
                            signal_quietly(p, signal.SIGSTOP)
                            stopped.add(p)
                    tree = [pid] + descendants(pid)
                for p in tree:
                    signal_quietly(p, signal.SIGKILL)
                return pid
            return None

        return check(poll(sandbox, seconds=60, interval=0.001), f"{self.name}: a web process's sandbox to kill")

    def kill_web_process(self):
        pids = self.web_processes()
        if not check(len(pids) == 1, f"{self.name}: one web process to kill: {pids}"):
            return False
        os.kill(pids[0], signal.SIGKILL)
        return check(poll(lambda: not alive(pids[0])), f"{self.name}: the web process ended")

    def ended(self, what):
        try:
            code = self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            return check(False, f"{self.name}: the program did not end after {what}")
        return check(code == 0, f"{self.name}: {what} ended the program with {code}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def active_window_is(window):
    out = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()
    return out.isdigit() and int(out) == int(window, 0)


def keyboard_window(program):
    """The program's window once the window manager has given it the input focus, as it gives a
    window a user has just started."""
    window, _ = wait_window(program.proc, f"{program.name}: the window", lambda i: i["mapped"], pid=program.proc.pid)
    if window and not poll(lambda: active_window_is(window), seconds=15):
        check(False, f"{program.name}: the window manager did not give the new window the focus: "
                     f"{xprop('-root', '_NET_ACTIVE_WINDOW')}")
    return window


def minimise_by_its_close_and_restore(program, window):
    """The title bar's × clicked with the pointer (2.875rem wide at the bar's right end, the bar
    2.75rem high); with no tray to hide into the window is minimised; then it is restored as a task
    bar restores it. True once it is back with the keyboard."""
    x, y, width, _ = geometry(window)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x + width - 23), str(y + 22), "click", "1"], check=True)
    if not check(poll(lambda: "Iconic" in xprop(window, "WM_STATE"), seconds=15),
                 f"{program.name}: the × minimised the window: {xprop(window, 'WM_STATE')}"):
        return False
    subprocess.run(["xdotool", "windowactivate", window], check=True)
    return check(poll(lambda: active_window_is(window) and "Iconic" not in xprop(window, "WM_STATE"), seconds=15),
                 f"{program.name}: the window restored with the keyboard: {xprop(window, 'WM_STATE')}")


def type_login(program, after):
    """The login typed as a user types it, to whatever has the keyboard; True once Anna is in."""
    subprocess.run(["xdotool", "type", "--delay", "40", "anna"], check=True)
    subprocess.run(["xdotool", "key", "Tab"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "40", "anna-pass"], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    return bool(program.wait_line(lambda l: l.startswith(LOGGED_IN), "Anna's login by the keys typed", after))


def end_until_given_up(program, what):
    """Ends the web process, each time once its page has loaded anew, until the reloading stops
    (at most six ends); the notice's console line, or None."""
    for _ in range(6):
        mark = len(program.lines())
        if not what(program):
            return None
        line = program.wait_line(lambda l: l.startswith("[desktop] веб-процесс страницы завершился ("),
                                 "the end's console line", mark)
        if not line:
            return None
        if "третий раз за минуту" in line:
            return program.wait_line(lambda l: l.startswith(NOTICE), "the window's own text", mark)
        # Only once the new page has loaded: a sandboxed web process that dies before it has told
        # WebKit its process id starts the whole program anew (ends_before_the_load).
        if not program.wait_line(lambda l: l.startswith(TIMELINE) and " navigation=" in l, "the new page's load",
                                 mark):
            return None
    check(False, f"{program.name}: the reloading did not stop")
    return None


def notice_button(pid):
    """The accessible push button of the notice in the program `pid`, or None."""
    return korvenna_a11y.find(pid, Atspi.Role.PUSH_BUTTON, BUTTON)


def keys_and_kills(test_shell, peer, artifacts):
    program = Program(test_shell, artifacts, "keyboard", peer.env())
    try:
        if not program.page_loaded(0, "login-screen"):
            return
        window = keyboard_window(program)
        if not window or not minimise_by_its_close_and_restore(program, window):
            return
        if not type_login(program, 0):
            return
        # The page loaded anew comes back on the program's session, without a new login.
        mark = len(program.lines())
        if not program.kill_web_process() or not program.page_loaded(mark, "main-screen"):
            return
        check(not any(l.startswith(LOGGED_IN) for l in program.lines()[mark:]), "no second login after the kill")
        line = end_until_given_up(program, Program.kill_web_process)
        if not line:
            return
        check(line == f"{NOTICE}«{TEXT_START}завершился сбоем или был остановлен извне{TEXT_END}» и кнопку «{BUTTON}»",
              f"the notice after the kills: {line}")
        button = poll(lambda: notice_button(program.proc.pid), seconds=30)
        if not check(button is not None, f"no button «{BUTTON}» in the window"):
            return
        box = button.get_extents(Atspi.CoordType.SCREEN)
        check(box.width > 0 and box.height > 0, f"the button's place: {box.x},{box.y} {box.width}x{box.height}")
        subprocess.run(["xdotool", "mousemove", "--sync", str(box.x + box.width // 2), str(box.y + box.height // 2),
                        "click", "1"], check=True)
        program.ended("a click on the notice's button")
    finally:
        program.stop()


def stops_by_webkit(test_shell, artifacts):
    program = Program(test_shell, artifacts, "stopped", dict(os.environ))
    try:
        if not program.page_loaded(0, "login-screen") or not keyboard_window(program):
            return

        def stop(p):
            p.proc.send_signal(signal.SIGUSR2)
            return True

        line = end_until_given_up(program, stop)
        if not line:
            return
        check(line == f"{NOTICE}«{TEXT_START}был остановлен программой{TEXT_END}» и кнопку «{BUTTON}»",
              f"the notice after the stops: {line}")
        check(all("(остановлен программой)" in l for l in program.lines() if l.startswith("[desktop] веб-процесс")),
              "every end was a stop")
        subprocess.run(["xdotool", "key", "Return"], check=True)
        program.ended("Enter on the notice's button")
    finally:
        program.stop()


def ends_before_the_load(test_shell, peer, artifacts):
    program = Program(test_shell, artifacts, "early", peer.env())
    try:
        if not program.kill_before_the_load():
            return
        line = program.wait_line(lambda l: l.startswith(LOST), "the console line of the end before the load")
        if not line or not check(line == LOST + "программа запускается заново", f"the first end before the load: {line}"):
            return
        # The same process, started anew: its banner again, then its page.
        mark = program.lines().index(line) + 1
        if not program.wait_line(lambda l: l == BANNER, "the new start's banner", mark):
            return
        if not program.page_loaded(mark, "login-screen") or not keyboard_window(program):
            return
        # The second end after the load, the third before the reload's: watched for at once, since
        # the reload starts its web process as soon as the end is known.
        mark = len(program.lines())
        loaded = program.sandboxes()
        if not program.kill_web_process() or not program.kill_before_the_load(loaded):
            return
        reloaded = program.wait_line(lambda l: l.startswith("[desktop] веб-процесс страницы завершился ("),
                                     "the second end's console line", mark)
        check(reloaded == "[desktop] веб-процесс страницы завершился (сбой): страница загружается заново",
              f"the second end: {reloaded}")
        line = program.wait_line(lambda l: l.startswith(LOST), "the third end's console line", mark)
        check(line == LOST + "третий раз за минуту, программа запускается заново и показывает свой текст",
              f"the third end: {line}")
        notice = program.wait_line(lambda l: l.startswith(NOTICE), "the window's own text", mark)
        check(notice == f"{NOTICE}«{TEXT_START}завершился сбоем или был остановлен извне{TEXT_END}» и кнопку «{BUTTON}»",
              f"the notice after the ends before the load: {notice}")
        check(program.proc.poll() is None, f"the program is still there: {program.proc.poll()}")
        check(not program.web_processes(), f"no web process started for the notice: {program.web_processes()}")
        if not keyboard_window(program):
            return
        subprocess.run(["xdotool", "key", "Return"], check=True)
        program.ended("Enter on the notice's button")
    finally:
        program.stop()


def fresh_folders(test_shell, peer, artifacts):
    root = os.path.join(artifacts, f"fresh-folders-{os.getpid()}")
    os.makedirs(root)
    with open(os.path.join(root, "file"), "w") as f:
        f.write("not a folder")
    sandboxed = "[desktop] песочница веб-процессов недоступна"
    for name, home, sandbox in [("fresh", os.path.join(root, "fresh", "home"), True),
                                ("homeless", os.path.join(root, "file", "home"), False)]:
        folders = {"HOME": home, **{v: os.path.join(root, name, v.lower()) for v in
                                    ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME")}}
        program = Program(test_shell, artifacts, name, {**peer.env(), **folders})
        try:
            if not program.page_loaded(0, "login-screen"):
                continue
            made = [path for path in folders.values() if os.path.isdir(path)]
            for path in made:
                check(os.stat(path).st_mode & 0o777 == 0o700, f"{name}: {path} is private: {oct(os.stat(path).st_mode)}")
            lines = program.lines()
            if sandbox:
                check(len(made) == 4, f"{name}: every folder made: {made}")
                check(not any(l.startswith(sandboxed) for l in lines), f"{name}: the sandbox is on")
                check(poll(program.sandboxes, seconds=15), f"{name}: the web process runs in the sandbox")
            else:
                check(len(made) == 3 and home not in made, f"{name}: the folders but the home folder made: {made}")
                check(any(l.startswith(f"[desktop] папка пользователя не создаётся: {home}: ") for l in lines),
                      f"{name}: the home folder that cannot be made is said")
                check(f"{sandboxed} (нет домашней папки {home}): страница работает без неё" in lines,
                      f"{name}: the start without the sandbox is said")
                check(not program.sandboxes(), f"{name}: no sandbox: {program.sandboxes()}")
        finally:
            program.stop()


def main():
    test_shell, peer_binary, artifacts = sys.argv[1:4]
    os.makedirs(artifacts, exist_ok=True)
    state = os.path.join(artifacts, "peer-state")
    os.makedirs(state, exist_ok=True)
    peer = PeerProcess(peer_binary, state)
    if peer.start():
        try:
            for name, step in [("the keyboard and the kills", lambda: keys_and_kills(test_shell, peer, artifacts)),
                               ("the stops", lambda: stops_by_webkit(test_shell, artifacts)),
                               ("the ends before the load", lambda: ends_before_the_load(test_shell, peer, artifacts)),
                               ("the folders not there yet", lambda: fresh_folders(test_shell, peer, artifacts))]:
                print(f"user_start_check: {name}", file=sys.stderr, flush=True)
                try:
                    step()
                except Exception as e:  # a broken step is a failure, reported as such
                    check(False, f"{name}: {type(e).__name__}: {e}")
        finally:
            peer.stop()
    return report("user_start_check")


if __name__ == "__main__":
    sys.exit(main())
