#!/usr/bin/env python3
"""The self-update end to end: the test build, installed in a folder of the scenario's own as the
current version, replaces itself from the page by the next version's test build, which the peer
publishes with its signature.

    update_scenario.py <korvenna_test_shell> <korvenna_peer> <artifact folder>
                       <korvenna_test_shell_next> <current version> <next version>

The installed program is started through WebKitWebDriver by way of a small shell script that stays
its parent, so that its exit code is seen. After the banner's "Обновить": the old program ends with
0; the update log beside it shows the helper's start, the copy and the restart; the installed file
holds the published bytes; the restarted program (found by its executable path) was started with
"--cleanup-temp <the helper's file>", writes its banner and its version, and removes the helper's
file; the window-state file is as it was. This process is the subreaper of everything the program
starts, so the helper's exit code is seen too, and whatever is left at the end (the restarted
program, the web processes) is ended by the pids it has, even when a step fails. The banner's
picture, the update log and the programs' standard error go to the artifact folder.
"""
import ctypes
import os
import shlex
import shutil
import signal
import stat
import sys
import tempfile
import time

from korvenna_gui import (UPDATE_BANNER, Session, check, log_in, poll, report, running_peer, save_screenshot,
                          start_driver, stop_driver, x_windows)

APP = "app.korvenna.desktop"
BANNER_LINE_1 = "══════════ Корвенна client — старт ══════════"
PR_SET_CHILD_SUBREAPER = 36


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def read_text(path):
    data = read_bytes(path)
    return None if data is None else data.decode("utf-8", "replace")


def exe_of(pid):
    """The executable a process runs, with a replaced file's " (deleted)" taken off; None when it
    cannot be seen (ended, or not ours)."""
    try:
        target = os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None
    return target.removesuffix(" (deleted)")


def cmdline_of(pid):
    data = read_bytes(f"/proc/{pid}/cmdline")
    return None if not data else [a.decode("utf-8", "replace") for a in data.rstrip(b"\0").split(b"\0")]


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command's name (fields 3 on: state, ppid, ...)."""
    text = read_text(f"/proc/{pid}/stat")
    return None if text is None else text[text.rfind(")") + 2:].split()


def all_pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def children_of(parent):
    out = []
    for pid in all_pids():
        fields = stat_fields(pid)
        if fields and int(fields[1]) == parent:
            out.append(pid)
    return out


def running_from(path):
    """The processes whose executable is `path` (also once it has been replaced)."""
    return [pid for pid in all_pids() if exe_of(pid) == path]


def age_seconds(pid):
    """How long ago the process started, by the kernel's clock."""
    fields = stat_fields(pid)
    with open("/proc/uptime") as f:
        uptime = float(f.read().split()[0])
    return uptime - int(fields[19]) / os.sysconf("SC_CLK_TCK") if fields else None


class Orphans:
    """What this process adopts as the subreaper: the helper once the old program has ended, the
    restarted program once the helper has, and the web processes of programs that are gone. Each
    that ends is reaped and its exit status kept."""

    def __init__(self, own_children):
        self.own = set(own_children)  # the peer and the driver: their Popen objects wait for them
        self.ended = {}               # pid -> exit code, or -signal
        self.exes = {}                # pid -> executable, as last seen alive

    def look(self):
        for pid in children_of(os.getpid()):
            if pid in self.own or pid in self.ended:
                continue
            exe = exe_of(pid)
            if exe:
                self.exes[pid] = exe
            try:
                done, status = os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                continue
            if done == pid:
                self.ended[pid] = os.waitstatus_to_exitcode(status)

    def end_all(self, seconds=10):
        """Ends every adopted process still there, and reaps it."""
        deadline = time.monotonic() + seconds
        while True:
            self.look()
            left = [pid for pid in children_of(os.getpid()) if pid not in self.own and pid not in self.ended]
            if not left:
                return True
            if time.monotonic() >= deadline:
                print(f"update_scenario: adopted processes left: {left}", file=sys.stderr)
                return False
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.05)


def kill_pid(pid):
    if pid:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def pid_in(path):
    text = read_text(path)
    return int(text) if text and text.strip().isdigit() else None


def log_messages(path):
    """The update log's messages without their "[<seconds>] " prefix; a line of another form is
    kept whole, marked."""
    out = []
    for line in (read_text(path) or "").splitlines():
        head, sep, rest = line.partition("] ")
        out.append(rest if sep and head.startswith("[") and head[1:].isdigit() else f"<bad line> {line}")
    return out


def scenario(driver, f):
    s = Session(driver, f["launcher"])
    if not (log_in(s) and s.wait_for("return !!document.querySelector('.upd')", "the update banner")):
        return
    banner = s.sync(UPDATE_BANNER)
    check(banner == {"title": f"Доступно обновление {f['next']}", "line": f"Текущая версия {f['current']}"},
          f"the banner with the versions: {banner}")
    save_screenshot(driver, s, f["artifacts"], "e2e-update-banner.png")
    f["old_pid"] = pid_in(f["old.pid"])
    check(f["old_pid"] and exe_of(f["old_pid"]) == f["installed"],
          f"the old program runs from the installed file: pid {f['old_pid']}")
    clicked = time.monotonic()
    s.sync("document.querySelector('.upd__btn').click(); return null;")
    # The session ends with the old program; the driver is not asked anything more.

    orphans = f["orphans"]
    old_exit = poll(lambda: orphans.look() or read_text(f["old.exit"]), seconds=60)
    if not check(old_exit is not None, "the old program did not end after the click"):
        return
    f["timings"].append(f"click to the old program's end {time.monotonic() - clicked:.1f} s")
    check(old_exit.strip() == "0", f"the old program's exit code: {old_exit.strip()}")

    log = os.path.join(f["install"], "korvenna-update.log")
    def restart_logged():
        orphans.look()
        return any(m.startswith("перезапуск target") for m in log_messages(log))

    check(poll(restart_logged, seconds=60), f"no restart in the update log: {log_messages(log)}")
    published = read_bytes(f["published"])
    check(log_messages(log) == [f"helper старт, target={f['installed']}",
                                f"copy OK ({len(published)} байт, попытка 1)", "перезапуск target OK"],
          f"the update log: {log_messages(log)}")
    check(read_bytes(f["installed"]) == published, "the installed file's bytes are not the published program's")
    check(stat.S_IMODE(os.stat(f["installed"]).st_mode) == 0o755, "the installed file keeps its mode")

    found = poll(lambda: orphans.look() or [p for p in running_from(f["installed"]) if p != f["old_pid"]],
                 seconds=30)
    if not check(len(found or []) == 1, f"one restarted program runs from the installed file: {found}"):
        return
    pid = f["restarted_pid"] = found[0]
    f["timings"].append(f"click to the restarted program {time.monotonic() - clicked:.1f} s")
    check(cmdline_of(pid) == [f["installed"], "--cleanup-temp", f["helper"]],
          f"the restarted program's arguments: {cmdline_of(pid)}")
    fields = stat_fields(pid)
    check(fields and int(fields[3]) == pid, "the restarted program leads a session of its own")
    check(os.readlink(f"/proc/{pid}/fd/0") == "/dev/null", "the restarted program reads no terminal or pipe")
    environ = (read_bytes(f"/proc/{pid}/environ") or b"").split(b"\0")
    check(not any(e.startswith(b"KORVENNA_UPDATE_STARTER=") for e in environ),
          "the restarted program inherited the hand-over's starter pid")
    check(any(e == f"XDG_CONFIG_HOME={f['config']}".encode() for e in environ),
          "the restarted program has the old one's environment")

    # The helper is adopted here once the old program has ended, and ends once it has restarted it.
    helpers = [p for p, exe in orphans.exes.items() if exe == f["helper"]]
    poll(lambda: orphans.look() or all(p in orphans.ended for p in helpers), seconds=20)
    check(len(helpers) == 1 and orphans.ended.get(helpers[0]) == 0,
          f"the helper ran once and ended with 0: {[(p, orphans.ended.get(p)) for p in helpers]}")

    def own_lines():
        lines = (read_text(f["stderr"]) or "").splitlines()
        handed = [i for i, line in enumerate(lines) if line.startswith("[update] подпись ОК, ")]
        return lines[handed[0] + 1:] if handed else []

    version_line = f"[test] версия {f['next']}"
    check(poll(lambda: version_line in own_lines(), seconds=60),
          f"the restarted program's banner and version: {own_lines()}")
    # The web processes of the old program may still write a line into the same file meanwhile.
    after = own_lines()
    net = [i for i, line in enumerate(after) if line.startswith("[net] ПРОД-режим: ")]
    check(BANNER_LINE_1 in after and net and after.index(BANNER_LINE_1) < net[0] < after.index(version_line),
          f"the restarted program's banner before its version: {after}")
    check(poll(lambda: x_windows("Корвенна"), seconds=30), "the restarted program's window is not shown")
    old_lines = (read_text(f["stderr"]) or "").splitlines()
    check(f"[test] версия {f['current']}" in old_lines, "the old program's version line")

    gone = poll(lambda: not os.path.lexists(f["helper"]), seconds=20)
    age = age_seconds(pid)
    check(gone, "the restarted program did not remove the helper's file")
    if gone and age is not None:
        f["timings"].append(f"restarted program's start to the helper's file removed: at most {age:.1f} s"
                            " (the clean-up's ten attempts span 5 s)")
    check(read_bytes(f["window_state"]) == f["window_state_bytes"], "the window-state file changed")
    check(exe_of(pid) == f["installed"], "the restarted program still runs")


def main():
    test_shell, peer, artifacts, next_shell, current, upcoming = sys.argv[1:7]
    os.makedirs(artifacts, exist_ok=True)
    started_at = time.monotonic()
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        check(False, f"cannot become the subreaper: errno {ctypes.get_errno()}")
        return report("update_scenario")
    root = tempfile.mkdtemp(prefix="korvenna-e2e-update-")
    f = {"artifacts": artifacts, "current": current, "next": upcoming, "timings": [], "old_pid": None,
         "restarted_pid": None}
    # A space in the installed program's folder: the paths must arrive whole.
    f["install"] = os.path.join(root, "Korvenna App")
    f["installed"] = os.path.join(f["install"], "korvenna")
    runtime, config = os.path.join(root, "runtime"), os.path.join(root, "config")
    f["config"] = config
    served = os.path.join(root, "served")
    f["published"] = os.path.join(served, "korvenna-linux-x86_64")
    f["helper"] = os.path.join(runtime, f"{APP}-update", "korvenna-new")
    f["window_state"] = os.path.join(config, APP, ".window-state.json")
    for name in ("old.pid", "old.exit", "stderr"):
        f[name] = os.path.join(root, name)
    for folder in (f["install"], runtime, os.path.join(config, APP), os.path.join(served, "update")):
        os.makedirs(folder)
    os.chmod(runtime, 0o700)
    shutil.copyfile(test_shell, f["installed"])
    os.chmod(f["installed"], 0o755)
    shutil.copyfile(next_shell, f["published"])
    with open(os.path.join(served, "update", "version-linux.txt"), "w") as out:
        out.write(f"{upcoming}\n2026-12-01\n")
    # A geometry of its own, so that a write of the store would show.
    with open(f["window_state"], "w") as out:
        out.write('{"main":{"width":1000,"height":700,"x":30,"y":20,"prev_x":30,"prev_y":20,"maximized":false,'
                  '"visible":true,"decorated":false,"fullscreen":false}}')
    f["window_state_bytes"] = read_bytes(f["window_state"])
    # The old program's parent: it stays, so the program's exit code can be read. Every program of
    # the update inherits the old one's standard output and error: one file, appended to.
    f["launcher"] = os.path.join(root, "launch-installed")
    q = {k: shlex.quote(f[k]) for k in ("installed", "old.pid", "old.exit", "stderr")}
    with open(f["launcher"], "w") as out:
        out.write("#!/bin/sh\n"
                  f"{q['installed']} \"$@\" >>{q['stderr']} 2>&1 &\n"
                  f"echo $! >{q['old.pid']}\n"
                  "wait $!\n"
                  f"echo $? >{q['old.exit']}\n")
    os.chmod(f["launcher"], 0o755)

    driver_proc = None
    orphans = None
    try:
        with running_peer(peer, ["--update-dir", served]) as started:
            if started:
                env = dict(started[0], XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=config,
                           XDG_CACHE_HOME=os.path.join(root, "cache"), XDG_DATA_HOME=os.path.join(root, "data"))
                own = children_of(os.getpid())  # the peer
                driver_proc, driver = start_driver(env)
                f["orphans"] = orphans = Orphans(own + [driver_proc.pid])
                try:
                    scenario(driver, f)
                except Exception as e:  # a driver or /proc failure is a scenario failure, reported as such
                    check(False, f"scenario: {e!r}")
                finally:
                    # Whatever happened: the programs by their pids, then the driver, then anything
                    # adopted meanwhile. The peer goes with its context.
                    kill_pid(f["restarted_pid"])
                    for pid in running_from(f["installed"]) + running_from(f["helper"]):
                        kill_pid(pid)
                    kill_pid(f["old_pid"] if f["old_pid"] and exe_of(f["old_pid"]) == f["installed"] else None)
                    try:
                        stop_driver(driver_proc)
                    except Exception as e:
                        check(False, f"stopping the driver: {e}")
                        kill_pid(driver_proc.pid)
                        driver_proc.wait()
                    check(orphans.end_all(), "adopted processes did not end")
    finally:
        for name, target in (("korvenna-update.log", os.path.join(f["install"], "korvenna-update.log")),
                             ("programs.stderr", f["stderr"])):
            if os.path.exists(target):
                shutil.copyfile(target, os.path.join(artifacts, name))
        leftovers = [pid for pid in all_pids() if (exe_of(pid) or "").startswith(root + os.sep)]
        check(not leftovers, f"processes still running from the scenario's folder: {leftovers}")
        shutil.rmtree(root, ignore_errors=True)
    for line in f["timings"]:
        print(f"update_scenario: {line}", file=sys.stderr)
    print(f"update_scenario: whole scenario {time.monotonic() - started_at:.1f} s", file=sys.stderr)
    return report("update_scenario")


if __name__ == "__main__":
    sys.exit(main())
