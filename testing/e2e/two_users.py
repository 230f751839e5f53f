"""The harness of the end-to-end scenarios: one test peer and two (or more) real windows of the
test build, each a user of its own with its own folders and its own WebKitWebDriver.

A scenario is a script

    <area>_scenario.py <korvenna_test_shell> <korvenna_peer> <artifact folder>

run by platform/desktop/tests/run_under_xvfb.sh (Xvfb, openbox, a private D-Bus session), whose
whole body is

    def body(run):
        anna = run.user("anna")
        boris = run.user("boris")
        anna.login("anna", "anna-pass")
        ...

    sys.exit(scenario_main("conversation", body))

Every process the run starts (the peer, the drivers, the programs and their WebKit processes, the
keyring daemon) is gone when scenario_main returns, also when the body raises, a poll runs out,
or the script is stopped by a signal: the script is a child subreaper, so whatever a program leaves
behind becomes its child, and every descendant still there at the end is stopped.
"""
import ctypes
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import crash_report
from korvenna_gui import (CHOOSE, CLICK, ENTER, FILE_INPUT, FILL, OPEN_ROW, RAIL, PeerProcess, Session, chat_open, check, click, create_chat,
                          failures, join_group, open_chat_with_info, open_profile, point_downloads_at, poll, report,
                          save_bio, save_screenshot, start_driver, stop_driver, type_into)

PASSWORDS = {"anna": "anna-pass", "boris": "boris-pass", "vera": "vera-pass", "gleb": "gleb-pass"}

LOGIN_SCREEN = "return document.querySelector('.card__title')?.textContent === 'Вход в Корвенну'"
MAIN_SCREEN = "return !!document.querySelector('.screen .rail')"


def js(value):
    """A Python value as a JavaScript literal, for the conditions the scenarios build."""
    return json.dumps(value, ensure_ascii=False)


def has_text(text):
    """An expression: the open chat's feed shows a bubble with exactly this text."""
    return f"[...document.querySelectorAll('.bub__text')].some(e => e.textContent === {js(text)})"


def shows_text(text):
    return f"return {has_text(text)}"


# A script: what the composer's field holds (null without a composer).
COMPOSER_FIELD = "return document.querySelector('.composer__field')?.value ?? null"


def copies(user, text):
    """How many bubbles of the open chat's feed show exactly this text."""
    return user.sync(f"return [...document.querySelectorAll('.bub__text')].filter(e => e.textContent === {js(text)}).length")


# ---- the processes of a run

PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print(f"two_users: no child subreaper: errno {ctypes.get_errno()}", file=sys.stderr)


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            # The command name in parentheses may hold spaces: the fields after its ')' count.
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def descendants(root):
    """The processes below `root`, parents before their children."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            ppid = parent_of(int(entry))
            if ppid is not None:
                children.setdefault(ppid, []).append(int(entry))
    found, queue = [], [root]
    while queue:
        for child in children.get(queue.pop(0), []):
            found.append(child)
            queue.append(child)
    return found


def command_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def alive(pid):
    """Running, or stopped: neither gone nor a zombie waiting for its parent."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (OSError, IndexError):
        return False


def signal_all(pids, signum):
    for pid in pids:
        try:
            os.kill(pid, signum)
        except ProcessLookupError:
            pass


def terminate(first, remaining, grace, interval):
    """SIGTERM to `first`; once `remaining()` (the processes still there) is empty, done; after
    `grace` seconds SIGKILL to what remains, and a last bounded wait."""
    signal_all(first, signal.SIGTERM)

    def gone():
        reap()
        return not remaining()

    if not poll(gone, seconds=grace, interval=interval):
        signal_all(remaining(), signal.SIGKILL)
        poll(gone, seconds=30, interval=interval)


def stop_tree(top, tree, grace=10):
    """Stops the processes `top` and waits until they and all of `tree` (what was below them,
    listed before anything could end and leave its children to this process) are gone: SIGTERM to
    `top`, then SIGKILL to whatever is still there after `grace` seconds."""
    terminate(top, lambda: [p for p in tree if alive(p)], grace, 0.05)


def reap():
    """Collects the exit of every child that has ended (orphans adopted as subreaper among them)."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def stop_descendants(grace=10):
    """Stops every process still below this one: SIGTERM, then SIGKILL after `grace` seconds."""
    left = descendants(os.getpid())
    if not left:
        return
    print(f"two_users: stopping {len(left)} process(es) left behind: {[(p, command_of(p)) for p in left]}",
          file=sys.stderr)
    terminate(left, lambda: descendants(os.getpid()), grace, 0.1)


def stop_on_signals():
    """SIGTERM, SIGINT and SIGHUP end the body as an exception, so that the clean-up runs."""
    def stop(signum, _frame):
        # Once: a second signal must not break off the clean-up the first one started.
        for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(s, signal.SIG_IGN)
        raise SystemExit(f"stopped by signal {signum}")
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, stop)


def watch_the_wrapper():
    """When the wrapper above the session bus is killed alone (SIGKILL leaves it no trap to run),
    nothing tells this script: the bus's launcher is reparented. A thread notices and ends the run.
    (A test run's time-out kills the whole tree at once, this script with it; being the subreaper,
    it holds whatever the programs left behind in that tree.)"""
    launcher = os.getppid()
    wrapper = parent_of(launcher)

    def watch():
        while parent_of(launcher) == wrapper and parent_of(os.getpid()) == launcher:
            time.sleep(0.5)
        print("two_users: the test wrapper is gone; ending the run", file=sys.stderr)
        os.kill(os.getpid(), signal.SIGTERM)

    threading.Thread(target=watch, daemon=True).start()


def stop_process(proc, seconds=30):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=seconds)


# ---- a user: one window of the program

class User:
    """One window of the test build for one demo account: its own HOME and XDG folders under the
    run's temporary folder (kept across restart()), its own WebKitWebDriver with one session, and
    its own download folder `downloads`. Started by Run.user(); the program's standard error goes
    to <artifacts>/<name>.log."""

    def __init__(self, run, name, env=None):
        self.run = run
        self.name = name
        self.home = os.path.join(run.tmp, name)
        self.env = dict(run.env, **(env or {}), HOME=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                        XDG_CACHE_HOME=os.path.join(self.home, ".cache"))
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            os.makedirs(self.env[key], exist_ok=True)
        # Named in its user-dirs file before the program starts (GLib reads the file once); made by
        # the program at its first download.
        self.downloads = os.path.join(self.home, "Загрузки")
        point_downloads_at(self.downloads, self.env["XDG_CONFIG_HOME"])
        self.driver_proc = None
        self.driver = None
        self.s = None
        self.log = open(os.path.join(run.artifacts, f"{name}.log"), "ab")
        crash_report.add_log(self.log.name)
        # The user's programs work in a folder of the user's own cache, which the sandboxed web
        # process sees too: their core files go there (crash_report.py).
        self.cores = os.path.join(self.env["XDG_CACHE_HOME"], "cores")
        os.makedirs(self.cores, exist_ok=True)
        crash_report.add_folder(self.cores)
        self.start()

    def start(self):
        """A new driver and session: the program's window, on its login screen or (with a
        remembered login) on its way in."""
        self.driver_proc, self.driver = start_driver(self.env, stderr=self.log, cwd=self.cores)
        self.s = Session(self.driver, self.run.test_shell)

    def end(self):
        """Ends the session, the program and the driver; harmless when already ended or when the
        program has gone by itself. Closing the window only sends the program to the tray (or
        minimises it), and neither the end of the session nor the driver's ends it: it is stopped
        as the desktop's session would stop it, with SIGTERM, and waited for with its WebKit
        processes, so that a restart never meets the last run still holding the same folders."""
        tree = descendants(self.driver_proc.pid) if self.driver_proc else []
        programs = [p for p in tree if parent_of(p) == self.driver_proc.pid]
        if self.s:
            self.s.end()
            self.s = None
        stop_tree(programs, tree)
        if self.driver_proc:
            stop_driver(self.driver_proc)
            self.driver_proc = None

    def program_pid(self):
        """The process id of the program the driver started, or None when there is none."""
        if not self.driver_proc:
            return None
        return next((p for p in descendants(self.driver_proc.pid) if parent_of(p) == self.driver_proc.pid
                     and alive(p)), None)

    def restart(self):
        """The program again with the same folders."""
        self.end()
        self.start()

    # ---- the program's web process

    def web_processes(self):
        """The WebKit web processes of the user's program that are running."""
        if not self.driver_proc:
            return []
        return [p for p in descendants(self.driver_proc.pid) if command_of(p).startswith("WebKitWebProces") and alive(p)]

    def sandboxed(self, pid):
        """Whether the web process `pid` runs inside bubblewrap: bwrap is its parent, and it has a
        process namespace of its own."""
        try:
            own_ns = os.readlink(f"/proc/{pid}/ns/pid") != os.readlink("/proc/self/ns/pid")
        except OSError:
            return False
        return command_of(parent_of(pid)) == "bwrap" and own_ns

    def crash_web_process(self):
        """Kills the user's web process with SIGSEGV; its pid once it has gone, else None (a
        recorded failure). WebKit's JavaScript engine catches the signal for its own faults and
        puts the default action back when the fault is not its own, so a second one may be needed."""
        pids = self.web_processes()
        if not check(len(pids) == 1, f"{self.name}: one web process to crash: {pids}"):
            return None

        def gone():
            signal_all(pids, signal.SIGSEGV)
            return not alive(pids[0])

        return pids[0] if check(poll(gone, seconds=30, interval=0.3), f"{self.name}: the web process ended") else None

    def log_lines(self):
        """The program's standard error so far (every start of this user), as lines."""
        self.log.flush()
        with open(self.log.name, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def wait_log(self, condition, what, after=0, seconds=30):
        """Waits until a line of the program's log from line `after` on satisfies `condition`;
        answers it, or None (a recorded failure)."""
        found = poll(lambda: next((l for l in self.log_lines()[after:] if condition(l)), None), seconds=seconds,
                     interval=0.1)
        return found or check(False, f"{self.name}: timed out waiting for {what} in the program's log") or None

    @property
    def config_dir(self):
        """The program's own configuration folder."""
        return os.path.join(self.env["XDG_CONFIG_HOME"], "app.korvenna.desktop")

    # ---- the page

    def sync(self, source, *args):
        return self.s.sync(source, *args)

    def invoke(self, command, args=None):
        """A command through the page's shell API: {"ok": value} or {"thrown": ..}."""
        return self.s.run("return await api.invoke(args[0], args[1]);", command, args or {})

    def holds(self, condition, seconds=30):
        return self.s.holds(condition, seconds)

    def wait_for(self, condition, what, seconds=30):
        """Waits for the page's `condition` (a script's body); a failure of `what` when it never holds."""
        return self.s.wait_for(condition, f"{self.name}: {what}", seconds)

    def screenshot(self, moment):
        """<artifacts>/<user>-<moment>.png, once the page has painted."""
        save_screenshot(self.driver, self.s, self.run.artifacts, f"{self.name}-{moment}.png")

    def login(self, login=None, password=None, remember=False):
        """Through the login form, "Запомнить вход" ticked or not; True once the main screen shows."""
        login = login or self.name
        password = password or PASSWORDS[login]
        if not self.wait_for(LOGIN_SCREEN, "the login screen"):
            return False
        self.sync("const box = document.querySelector('.remember input');"
                  " if (box.checked !== arguments[0]) box.click(); return null;", remember)
        self.sync(FILL, login, password)
        return self.wait_for(MAIN_SCREEN + " && !!document.querySelector('.row')", f"the main screen of {login}")

    def open_chat(self, title):
        """Opens the chat list's row `title`; True once the chat shows."""
        if not self.wait_for("return [...document.querySelectorAll('.row__title')]"
                             f".some(t => t.textContent === {js(title)})", f"the chat row {title}"):
            return False
        self.sync(OPEN_ROW, title)
        return self.wait_for(chat_open(title), f"the chat {title} open")

    def start_large_upload(self):
        """Chooses a 3 MiB document in the open chat's composer; True once its upload is under way
        (with the server frozen, it stays so: a writer the session's end waits behind)."""
        chosen = self.s.run(CHOOSE, FILE_INPUT, [{"name": "большой.bin", "type": "application/octet-stream",
                                                  "pattern": "doc", "size": 3 << 20}])
        if not check(chosen.get("ok") == 1, f"{self.name}: the input took the large file: {chosen}"):
            return False
        return self.wait_for("return !!document.querySelector('.composer__chip--uploading')", "the upload under way")

    def send(self, text):
        """Types `text` into the composer and sends it with Enter; True once it shows in the feed."""
        self.type(text + ENTER)
        return self.wait_for(shows_text(text), f"own message {text!r} in the feed")


    # ---- the side panels and the chat list

    def create_chat(self, title, kind="g"):
        """A group (`kind` "g") or channel ("c") made in the new-chat panel; its number once it opens."""
        return create_chat(self.s, title, kind)

    def join_group(self, number, title):
        """Joins the group by its number in the new-chat panel; True once `title` opens."""
        return join_group(self.s, str(number), title)

    def info(self, title):
        """The information panel of the chat `title`, loaded afresh (the chat is opened from another
        one): {title, subtitle, about: [[key, value]], members: [[name, role]]}, or None."""
        if self.sync(chat_open(title)):
            other = "Избранное" if title != "Избранное" else None
            if other and not self.open_chat(other):
                return None
        return open_chat_with_info(self.s, title)

    def open_profile(self):
        """The profile panel; its "О себе" text once loaded, or None."""
        return open_profile(self.s)

    def save_bio(self, text):
        """"О себе" written and saved in the open profile panel; True once "Сохранено" shows."""
        return save_bio(self.s, text)

    def back_to_chats(self):
        self.sync(CLICK, RAIL.format("Чаты"))
        return self.wait_for("return !!document.querySelector('.chatlist')", "the chat list")

    def row_menu(self, title, item):
        """Chooses `item` ("Открыть", "Покинуть") in the context menu of the chat list's row `title`."""
        opened = self.sync("""const row = [...document.querySelectorAll('.row')]
            .find(r => r.querySelector('.row__title').textContent === arguments[0]);
          if (!row) return false;
          const r = row.getBoundingClientRect();
          row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2,
            clientX: r.left + r.width / 2, clientY: r.top + r.height / 2}));
          return true;""", title)
        if not check(opened, f"{self.name}: no chat row {title} for its menu"):
            return False
        if not self.wait_for("const m = document.querySelector('.menu');"
                             " return !!m && getComputedStyle(m).visibility === 'visible';", "the chat row's menu"):
            return False
        return self.sync("const b = [...document.querySelectorAll('.menu__item')]"
                         ".find(b => b.textContent.trim() === arguments[0]); b?.click(); return !!b;", item)

    def bubble(self, text):
        """The selector of the open chat's bubble with exactly this text (None when there is none)."""
        mid = self.sync("return [...document.querySelectorAll('.bub')].find(b =>"
                        " b.querySelector('.bub__text')?.textContent === arguments[0])?.dataset.mid ?? null", text)
        return None if mid is None else f'.bub[data-mid="{mid}"]'

    def menu(self, text, item):
        """Chooses `item` in the action menu of the bubble with this text, through WebDriver's pointer:
        "Реакция" (answers with the picker open), "Ответить", "Копировать" or "Удалить". True once chosen."""
        bubble = self.bubble(text)
        if not check(bubble, f"{self.name}: no bubble {text!r} for its menu"):
            return False
        self.sync(f"document.querySelector('{bubble} .bub__trigger').click(); return null;")
        if not self.wait_for("const m = document.querySelector('.bub-menu');"
                             " return !!m && getComputedStyle(m).visibility === 'visible';", "the action menu"):
            return False
        click(self.s, MENU_ITEMS[item])
        return True

    def react(self, text, emoji):
        """Sets the reaction `emoji` on the bubble with this text through its menu's picker."""
        if not self.menu(text, "Реакция") or not self.wait_for(
                "return !!document.querySelector('.bub-menu__picker')", "the reaction picker"):
            return False
        click(self.s, f'.bub-menu__emoji[aria-label="Реакция {emoji}"]')
        return True

    def type(self, text):
        """Keys into the composer (Enter among them sends)."""
        type_into(self.s, ".composer__field", text)


# The action menu's items by their label.
MENU_ITEMS = {"Реакция": ".bub-menu__item[aria-haspopup]",
              "Ответить": ".bub-menu__item:not([aria-haspopup])",
              "Копировать": ".bub-menu__item:not([aria-haspopup]) + .bub-menu__item",
              "Удалить": ".bub-menu__item--danger"}


# ---- the run

class Run:
    """What a scenario's body gets: the peer's address and key, the artifact folder, a temporary
    folder, and its users; `peer` is the peer's process (a korvenna_gui.PeerProcess), to stop it
    and start it again on the same port and state."""

    def __init__(self, test_shell, artifacts, env, port, key, tmp, peer=None):
        self.peer = peer
        self.test_shell = test_shell
        self.artifacts = artifacts
        self.env = env
        self.port = port
        self.key = key
        self.tmp = tmp
        self.users = []

    def user(self, name, env=None):
        """A window of the program for `name` (its folders' name; log in with login()), its
        environment with `env` added."""
        u = User(self, name, env)
        self.users.append(u)
        return u

    def anna_and_boris(self, in_their_chat=True):
        """Anna's and Boris's windows, both logged in and (`in_their_chat`) each in their direct
        chat; None (the failure recorded) when a step did not get there."""
        anna, boris = self.user("anna"), self.user("boris")
        if not (anna.login() and boris.login()):
            return None
        if in_their_chat and not (anna.open_chat("Борис Петров") and boris.open_chat("Анна Смирнова")):
            return None
        return anna, boris

    def end_users(self):
        for u in self.users:
            try:
                u.end()
            except Exception as e:  # one user's broken end must not keep the others running
                print(f"two_users: ending {u.name}: {type(e).__name__}: {e}", file=sys.stderr)
            u.log.close()


def start_keyring(tmp, env):
    """A Secret Service on the run's session bus (the keyring daemon, unlocked, its keyrings under
    `tmp`), as a desktop has one for the remembered login. Answers its process."""
    home = os.path.join(tmp, "keyring")
    os.makedirs(home, exist_ok=True)
    daemon_env = dict(env, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                      XDG_CONFIG_HOME=os.path.join(home, "config"))
    proc = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(tmp, "keyring.log"), "wb"), env=daemon_env)
    proc.stdin.write(b"\n")
    proc.stdin.close()

    def owned():
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                              "string:org.freedesktop.secrets"], capture_output=True, text=True).stdout
        return "boolean true" in out or proc.poll() is not None

    poll(owned, seconds=30, interval=0.05)
    check(proc.poll() is None, f"the keyring daemon ended with {proc.returncode}")
    return proc


def scenario_main(name, body, keyring=False, peer_args=(), reply_timeout_ms=None, recovery_window_ms=None):
    """The whole run of a scenario from the command line

        <korvenna_test_shell> <korvenna_peer> <artifact folder>

    as body(run) against a fresh peer (started with `peer_args`); with `keyring` a Secret Service
    on the session bus; with `reply_timeout_ms` the programs wait that long for an answer instead
    of the session's 60 s (for a scenario that waits for a request to go unanswered); with
    `recovery_window_ms` three ends of a program's web process within that stop its reloading,
    instead of within a minute (for a scenario that ends it three times, each after a reload). The
    screenshots and the programs' logs go to <artifact folder>/<name>/. Answers the exit code."""
    become_subreaper()
    stop_on_signals()
    watch_the_wrapper()
    test_shell, peer, artifacts = sys.argv[1], sys.argv[2], os.path.join(sys.argv[3], name)
    os.makedirs(artifacts, exist_ok=True)
    started_at = time.monotonic()
    run = None
    try:
        with tempfile.TemporaryDirectory(prefix=f"korvenna-e2e-{name}-") as tmp:
            keyring_proc = start_keyring(tmp, os.environ) if keyring else None
            try:
                os.makedirs(os.path.join(tmp, "peer"))
                server = PeerProcess(peer, os.path.join(tmp, "peer"), peer_args)
                try:
                    if server.start():
                        env = server.env()
                        if reply_timeout_ms:
                            env["KORVENNA_TEST_REPLY_TIMEOUT_MS"] = str(reply_timeout_ms)
                        if recovery_window_ms:
                            env["KORVENNA_TEST_RECOVERY_WINDOW_MS"] = str(recovery_window_ms)
                        run = Run(test_shell, artifacts, env, server.port, server.key, tmp, server)
                        try:
                            body(run)
                        finally:
                            run.end_users()
                finally:
                    server.stop()
            finally:
                if keyring_proc:
                    stop_process(keyring_proc)
                stop_descendants()
                # Before the users' folders, with their core files, go.
                crash_report.collect(artifacts)
    except BaseException as e:  # a broken body, a driver failure or a signal is a failure of the run
        traceback.print_exc()
        failures.append(f"{name}: {type(e).__name__}: {e}")
        try:
            stop_descendants()
        except BaseException as again:
            failures.append(f"{name}: stopping what was left: {again}")
    print(f"{name}: {time.monotonic() - started_at:.1f} s", file=sys.stderr)
    return report(name)
