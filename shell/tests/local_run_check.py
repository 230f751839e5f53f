#!/usr/bin/env python3
"""The local run command twice, as a user runs it, and the test peer's state kept between the runs.

    local_run_check.py <run-local.sh> <korvenna_test_shell> <korvenna_peer> <peer_line_client> <artifact folder>

Run by run_under_xvfb.sh. The command runs with the build tree's peer and the test build as its
client (KORVENNA_LOCAL_PEER, KORVENNA_LOCAL_PROGRAM: nothing is built) in a folder of the run's
own (KORVENNA_LOCAL_BUILD), the client pointed at the command's peer; everything else is the
command's own: the peer it starts, with its options, and its end, by the terminal's Ctrl+C (SIGINT
to the command's process group). In each run Anna logs in to the window with the keyboard.

1. First run: Boris, from a second client beside the window, writes to Anna and creates a group.
2. Second run: the accounts, the message and the group are there (Anna's second client reads
   them), and the login in the window works again.
3. The command's one line on how to start afresh, followed as it reads: the next run has the demo
   data only.
"""
import os
import re
import signal
import subprocess
import sys

from korvenna_gui import LineClient, check, free_port, poll, report, x_windows, xprop

LOGGED_IN = "[net] вход выполнен: Анна Смирнова"
TIMELINE = "[desktop] start timeline:"
AFRESH = re.compile(r"^run-local: the peer keeps its accounts, chats and messages between runs; "
                    r"to start afresh: (rm \S+)$")
TEXT = "Написано в первом запуске"
GROUP = "Группа первого запуска"


class LocalRun:
    """One `bash scripts/run-local.sh`, its standard error (the command's, the peer's and the
    client's lines) in the artifact folder."""

    def __init__(self, script, env, artifacts, name):
        self.name = name
        self.log_path = os.path.join(artifacts, f"{name}.log")
        self.log = open(self.log_path, "wb")
        # A session of its own: its process group is what a terminal's Ctrl+C reaches.
        self.proc = subprocess.Popen(["bash", script], env=env, stdout=subprocess.DEVNULL, stderr=self.log,
                                     start_new_session=True)

    def lines(self):
        self.log.flush()
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def wait_line(self, condition, what, seconds=90):
        found = poll(lambda: next((l for l in self.lines() if condition(l)), None) or self.proc.poll() is not None,
                     seconds=seconds, interval=0.1)
        if isinstance(found, str):
            return found
        check(False, f"{self.name}: timed out waiting for {what} (exit code {self.proc.poll()})")
        return None

    def interrupt(self):
        """The terminal's Ctrl+C; True once the command has ended with its interrupt code."""
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGINT)
        try:
            code = self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
            return check(False, f"{self.name}: the command did not end after Ctrl+C")
        finally:
            self.log.close()
        return check(code == 130, f"{self.name}: the command ended with {code} after Ctrl+C")


def client_window(pid):
    for w in x_windows("Корвенна", only_visible=True):
        if "minimum size: 800 by 600" in xprop(w, "WM_NORMAL_HINTS") and xprop(w, "_NET_WM_PID").endswith(f"= {pid}"):
            return w
    return None


def client_pid(run):
    """The client the command started (the one test build among its processes)."""
    out = subprocess.run(["pgrep", "-s", str(run.proc.pid), "-f", "korvenna_test_shell"], capture_output=True,
                         text=True).stdout.split()
    return int(out[0]) if len(out) == 1 else None


def log_in_by_keys(run):
    """Anna's login typed into the window once its login form shows."""
    if not run.wait_line(lambda l: l.startswith(TIMELINE) and " login-screen=" in l, "the login form"):
        return False
    pid = poll(lambda: client_pid(run))
    window = poll(lambda: client_window(pid)) if pid else None
    if not check(window is not None, f"{run.name}: the client's window (pid {pid})"):
        return False
    active = lambda: subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()
    if not poll(lambda: active() == str(int(window, 0)), seconds=15):
        subprocess.run(["xdotool", "windowactivate", "--sync", window], capture_output=True, timeout=15)
    for args in (["type", "--delay", "40", "anna"], ["key", "Tab"], ["type", "--delay", "40", "anna-pass"],
                 ["key", "Return"]):
        subprocess.run(["xdotool", *args], check=True)
    return bool(run.wait_line(lambda l: l.startswith(LOGGED_IN), "Anna's login in the window"))


def chat_of(client, title):
    chats = client.call("ListChats")["Chats"]["chats"]
    return next((c["container_tenant_id"] for c in chats if c["title"] == title), None), [c["title"] for c in chats]


def texts_in(client, chat):
    opened = client.call({"OpenChat": {"container_tenant_id": chat, "limit": 100}})
    return [m["text"] for m in opened.get("ChatOpened", {}).get("messages", [])]


def main():
    script, test_shell, peer, line_client, artifacts = sys.argv[1:6]
    os.makedirs(artifacts, exist_ok=True)
    build = os.path.join(artifacts, "local")
    state = os.path.join(build, "peer-state")
    os.makedirs(build, exist_ok=True)
    port = free_port()
    # The key the command's peer makes on its first start and keeps in its state folder.
    key = subprocess.run([peer, "--print-key", "--state-dir", state], capture_output=True, text=True,
                         check=True).stdout.strip()
    env = dict(os.environ, KORVENNA_LOCAL_BUILD=build, KORVENNA_LOCAL_PORT=str(port), KORVENNA_LOCAL_PEER=peer,
               KORVENNA_LOCAL_PROGRAM=test_shell, KORVENNA_TEST_SERVER=f"127.0.0.1:{port}",
               KORVENNA_TEST_SERVER_KEY=key, KORVENNA_START_TIMELINE="1")
    saved = os.path.join(state, "messenger.json")
    afresh = None

    first = LocalRun(script, env, artifacts, "first-run")
    try:
        line = first.wait_line(lambda l: AFRESH.match(l) is not None, "the line on starting afresh")
        afresh = AFRESH.match(line).group(1) if line else None
        check(afresh == f"rm {saved}", f"the line names the state file: {line}")
        log_in_by_keys(first)
        boris = LineClient(line_client, port, key, "boris", "boris-pass")
        try:
            direct, titles = chat_of(boris, "Анна Смирнова")
            if check(direct is not None, f"Boris's chat with Anna: {titles}"):
                boris.send(direct, TEXT)
            created = boris.call({"CreateGroup": {"title": GROUP, "kind": "g"}})
            check("ChatStarted" in created, f"the group created: {created}")
        finally:
            boris.close()
    finally:
        first.interrupt()
    check(os.path.isfile(saved), "the peer's state was not saved when the first run ended")

    second = LocalRun(script, env, artifacts, "second-run")
    try:
        log_in_by_keys(second)
        anna = LineClient(line_client, port, key, "anna", "anna-pass")
        boris = LineClient(line_client, port, key, "boris", "boris-pass")
        try:
            direct, titles = chat_of(anna, "Борис Петров")
            if check(direct is not None, f"Anna's chat with Boris: {titles}"):
                texts = texts_in(anna, direct)
                check(texts[-1:] == [TEXT], f"the first run's message in the second: {texts[-3:]}")
            group, titles = chat_of(boris, GROUP)
            check(group is not None, f"the first run's group in the second: {titles}")
        finally:
            anna.close()
            boris.close()
    finally:
        second.interrupt()

    if not check(afresh is not None, "no line on how to start afresh"):
        return report("local_run_check")
    followed = subprocess.run(afresh, shell=True, capture_output=True, text=True)
    check(followed.returncode == 0, f"'{afresh}' as the command said: {followed.stderr.strip()}")
    third = LocalRun(script, env, artifacts, "afresh-run")
    try:
        if third.wait_line(lambda l: l.startswith("run-local: test peer on"), "the peer"):
            anna = LineClient(line_client, port, key, "anna", "anna-pass")
            boris = LineClient(line_client, port, key, "boris", "boris-pass")
            try:
                direct, titles = chat_of(anna, "Борис Петров")
                texts = texts_in(anna, direct) if direct else []
                check(direct is not None and TEXT not in texts,
                      f"the first run's message after a fresh start: {texts[-3:]} ({titles})")
                group, titles = chat_of(boris, GROUP)
                check(group is None, f"the first run's group after a fresh start: {titles}")
            finally:
                anna.close()
                boris.close()
    finally:
        third.interrupt()
    return report("local_run_check")


if __name__ == "__main__":
    sys.exit(main())
