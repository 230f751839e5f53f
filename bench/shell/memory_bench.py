#!/usr/bin/env python3
"""The whole client's memory, signed in and idle: the program and its WebKit processes.

    memory_bench.py <korvenna_test_shell> <korvenna_peer> <bare_webview> [rounds] [idle seconds]

Each measurement starts the test build of the program through WebKitWebDriver against a fresh
test peer, logs in as anna, waits `idle seconds` (30) on the main screen and then sums RSS and PSS
(/proc/<pid>/smaps_rollup) over the program and every process below it (WebKit's web and network
processes). The web settings of the desktop layer are measured all on (the product), each one off
in turn (KORVENNA_WEB_TUNING_OFF, read under automation only), and all off (the web context as it
was before they were set: the reference); the difference to "all on" is each setting's share.
The variants alternate within each round; the median over the rounds is printed.

The reference, measured in each round by the same code: bare_webview (bench_bare_webview), a GTK
window with one WebKitWebView at WebKit's defaults showing about:blank, started directly and summed
over it and its WebKit processes after the same idle time: what WebKit itself takes for a window.

PSS splits a shared page among the processes that map it, so other programs of the machine that
map the same libraries (other WebKit views) lower it a little: only figures of one run compare.
Run it under an X server (the custom target does so with Xvfb, openbox and a D-Bus session).
"""
import array
import collections
import os
import select
import statistics
import subprocess
import sys
import time

from korvenna_gui import FILL, Session, running_peer, start_driver, stop_driver
from startup_bench import descendants, end_family

SETTINGS = ["cache-model", "acceleration", "page-cache", "memory-pressure"]
VARIANTS = [("all on (now)", "")] + [(f"{name} off", name) for name in SETTINGS] + \
    [("all off (before)", ",".join(SETTINGS))]
BARE = "bare WebKitGTK window"  # the reference: not a variant of the program


def rollup(pid):
    """(name, RSS kB, PSS kB) of one process."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and parts[0] in ("Rss:", "Pss:"):
                values[parts[0]] = int(parts[1])
    with open(f"/proc/{pid}/comm") as f:
        name = f.read().strip()
    return name, values["Rss:"], values["Pss:"]


def present_frames(pid):
    """The physical page frames of every present page of `pid` (/proc/<pid>/pagemap; the frame
    numbers read as 0 without CAP_SYS_ADMIN)."""
    ranges, current = [], None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and "-" in parts[0] and ":" in parts[3]:
                start, end = parts[0].split("-")
                current = [int(start, 16), int(end, 16), 0]
                ranges.append(current)
            elif parts and parts[0] == "Rss:" and current is not None:
                current[2] = int(parts[1])
    frames = []
    with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for start, end, rss in ranges:
            if rss == 0:
                continue
            pagemap.seek(start // 4096 * 8)
            entries = array.array("Q")
            entries.frombytes(pagemap.read((end - start) // 4096 * 8))
            frames.extend(e & ((1 << 55) - 1) for e in entries if e >> 63)
    return frames


def family_pss(pids):
    """{pid: kB}: PSS with each page shared only among `pids`, as if no other program mapped it.
    None when the frame numbers cannot be read."""
    frames = {p: present_frames(p) for p in pids}
    if any(f and not any(f) for f in frames.values()):
        return None
    mapped = collections.Counter()
    for f in frames.values():
        mapped.update(f)
    return {p: sum(4.0 / mapped[x] for x in f) for p, f in frames.items()}


def program_pid(driver_pid, binary):
    for c in descendants(driver_pid):
        try:
            if os.path.realpath(f"/proc/{c}/exe") == os.path.realpath(binary):
                return c
        except OSError:
            pass
    return None


def family_figures(pid):
    """{process name: (RSS, PSS, PSS among its own)} in kB, summed over `pid` and the processes below it."""
    family = [pid] + descendants(pid)
    alone = family_pss(family)
    figures = {}
    for p in family:
        try:
            name, rss, pss = rollup(p)
        except (OSError, KeyError):
            continue
        old = figures.get(name, (0, 0, 0))
        figures[name] = (old[0] + rss, old[1] + pss, old[2] + (alone[p] if alone else 0))
    return figures


def measure_bare(bare, idle):
    """The reference: the bare WebKitGTK window on about:blank, `idle` seconds after its load."""
    proc = subprocess.Popen([bare, "about:blank"], stdout=subprocess.PIPE, text=True)
    try:
        ready, _, _ = select.select([proc.stdout], [], [], 60)
        line = proc.stdout.readline() if ready else ""
        if not line.startswith("bare_webview: loaded"):
            raise RuntimeError(f"the bare window did not load its page: {line!r}")
        time.sleep(idle)
        return family_figures(proc.pid)
    finally:
        end_family([proc.pid] + descendants(proc.pid))
        proc.wait(timeout=30)


def measure(binary, env, off, idle):
    """{process name: (RSS, PSS)} in kB after the login and `idle` seconds, or raises."""
    env = dict(env, KORVENNA_WEB_TUNING_OFF=off)
    driver_proc, d = start_driver(env)
    pid = None
    try:
        s = Session(d, binary)
        try:
            if not s.holds("return document.querySelector('.card__title')?.textContent === 'Вход в Корвенну'"):
                raise RuntimeError("no login screen")
            s.sync(FILL, "anna", "anna-pass")
            if not s.holds("return !!document.querySelector('.screen .rail')"
                           " && document.querySelectorAll('.row').length > 0"):
                raise RuntimeError("no main screen after the login")
            time.sleep(idle)
            pid = program_pid(driver_proc.pid, binary)
            if pid is None:
                raise RuntimeError("cannot find the program's process")
            return family_figures(pid)
        finally:
            s.end()
    finally:
        # Closing the session only hides the window (it goes to the tray): the process is ended here,
        # and the next variant starts only once it and its WebKit processes are gone.
        pid = pid or program_pid(driver_proc.pid, binary)
        family = [pid] + descendants(pid) if pid else []
        stop_driver(driver_proc)
        end_family(family)


def mib(kb):
    return kb / 1024.0


def main():
    binary, peer, bare = sys.argv[1], sys.argv[2], sys.argv[3]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    idle = float(sys.argv[5]) if len(sys.argv) > 5 else 30
    samples = {label: [] for label, _ in VARIANTS + [(BARE, None)]}
    for r in range(rounds):
        for label, off in VARIANTS + [(BARE, None)]:
            if off is None:
                figures = measure_bare(bare, idle)
            else:
                with running_peer(peer) as started:
                    if not started:
                        print("memory_bench: the peer did not start", file=sys.stderr)
                        return 1
                    figures = measure(binary, started[0], off, idle)
            samples[label].append(figures)
            total = [sum(v[i] for v in figures.values()) for i in range(3)]
            parts = ", ".join(f"{n} {mib(v[1]):.1f}/{mib(v[2]):.1f}" for n, v in sorted(figures.items()))
            print(f"round {r + 1}, {label:22s}: RSS {mib(total[0]):6.1f} MiB, PSS {mib(total[1]):6.1f} MiB, "
                  f"PSS among its own {mib(total[2]):6.1f} MiB (by process, PSS/among its own: {parts})", flush=True)

    def median_of(label, index, name=None):
        return statistics.median(
            sum(v[index] for n, v in f.items() if name is None or n == name) for f in samples[label])

    now = [median_of(VARIANTS[0][0], i) for i in range(3)]
    print(f"\nmemory_bench: signed in, {idle:.0f} s idle, summed over the program and its WebKit processes, "
          f"median of {rounds} round(s); 'own' is PSS with pages shared only among these processes (what a "
          f"machine running nothing else would show; the kernel's PSS is lower while other programs map the "
          f"same libraries)")
    print(f"{'web settings':22s} {'RSS':>10s} {'PSS':>10s} {'PSS, own':>10s} {'RSS - on':>10s} {'own - on':>10s}")
    for label, _ in VARIANTS + [(BARE, None)]:
        v = [median_of(label, i) for i in range(3)]
        print(f"{label:22s} {mib(v[0]):6.1f} MiB {mib(v[1]):6.1f} MiB {mib(v[2]):6.1f} MiB "
              f"{mib(v[0] - now[0]):+6.1f} MiB {mib(v[2] - now[2]):+6.1f} MiB")
    bare_v = [median_of(BARE, i) for i in range(3)]
    print(f"the program (all on) beside the bare WebKitGTK window, same run: RSS {mib(now[0]):.1f} / {mib(bare_v[0]):.1f}"
          f" MiB, PSS {mib(now[1]):.1f} / {mib(bare_v[1]):.1f} MiB, PSS among its own {mib(now[2]):.1f} /"
          f" {mib(bare_v[2]):.1f} MiB (the program's own share: {mib(now[2] - bare_v[2]):+.1f} MiB)")
    for label in (VARIANTS[0][0], VARIANTS[-1][0], BARE):
        names = sorted({n for f in samples[label] for n in f})
        parts = ", ".join(f"{n} RSS {mib(median_of(label, 0, n)):.1f}, own PSS {mib(median_of(label, 2, n)):.1f}"
                          for n in names)
        print(f"by process, {label}: {parts}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
