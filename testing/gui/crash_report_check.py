#!/usr/bin/env python3
"""The crash reports of the GUI checks (crash_report.py) on a real core file: a program killed with
SIGSEGV in a core folder makes a check that reports fail, with the crash as its first line and the
backtrace in its artifact folder; a crash that a check took as its own does not; a crash known
only from a program's console line is still named.

    crash_report_check.py

Ends with 77 (skipped) where the kernel writes no core file into the working folder.
"""
import os
import signal
import subprocess
import sys
import tempfile

from korvenna_gui import check, poll, report

here = os.path.dirname(os.path.abspath(__file__))

# A check's end as a child process: the crash folder and log registered, optionally the crashes
# taken, one failure of its own, then its report.
CHILD = """
import os, sys
import crash_report, korvenna_gui
crash_report.add_folder(sys.argv[1])
crash_report.add_log(sys.argv[2])
if sys.argv[3] == "take":
    taken = crash_report.take(os.environ["KORVENNA_ARTIFACTS"])
    print("taken", len(taken), file=sys.stderr)
else:
    korvenna_gui.check(False, "a later failure")
sys.exit(korvenna_gui.report("child"))
"""


def crash_into(folder):
    """A program killed with SIGSEGV in `folder`; True once its core file is there."""
    proc = subprocess.Popen(["bash", "-c", "ulimit -c unlimited && exec sleep 60"], cwd=folder)

    def command():
        try:
            with open(f"/proc/{proc.pid}/comm") as f:
                return f.read().strip()
        except OSError:
            return ""

    # Only once bash has set the limit and become sleep is the core sleep's; a signal before then
    # reaches bash.
    if not poll(lambda: command() == "sleep", seconds=30, interval=0.02):
        proc.kill()
        proc.wait(timeout=30)
        return False
    proc.send_signal(signal.SIGSEGV)
    proc.wait(timeout=30)
    return bool(poll(lambda: os.path.exists(os.path.join(folder, "core")), seconds=10))


def child(cores, log, artifacts, mode):
    env = dict(os.environ, KORVENNA_ARTIFACTS=artifacts, PYTHONPATH=here)
    env.pop("KORVENNA_CORE_DIR", None)
    env.pop("KORVENNA_KEEP_CORES", None)
    # In a folder of its own: `-c` puts the working folder first on the module path.
    done = subprocess.run([sys.executable, "-c", CHILD, cores, log, mode], env=env, capture_output=True,
                          text=True, timeout=300, cwd=os.path.dirname(cores))
    return done.returncode, done.stderr.splitlines()


def main():
    with open("/proc/sys/kernel/core_pattern") as f:
        pattern = f.read().strip()
    if pattern != "core":
        print(f"crash_report_check: the kernel's core pattern is {pattern!r}, not 'core': skipped", file=sys.stderr)
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        cores, artifacts = os.path.join(tmp, "cores"), os.path.join(tmp, "artifacts")
        os.makedirs(cores)
        log = os.path.join(tmp, "program.log")
        with open(log, "w", encoding="utf-8") as f:
            f.write("[desktop] start\n")

        # A crash with its core file: the first line names it and its place, the backtrace is kept.
        if not check(crash_into(cores), "a core file of the killed program"):
            return report("crash_report_check")
        code, lines = child(cores, log, artifacts, "report")
        check(code == 1, f"the check with a crash fails: exit code {code}")
        first = lines[0] if lines else ""
        check(first.startswith("FAIL sleep crashed (SIGSEGV): #0 ") and "backtrace in " in first,
              f"the first line names the crash and its place: {first!r}")
        check(len(lines) > 1 and lines[1] == "FAIL a later failure", f"the check's own failure after it: {lines[1:2]}")
        saved = sorted(os.listdir(artifacts)) if os.path.isdir(artifacts) else []
        check(saved == ["crash-sleep-1.txt"], f"the backtrace in the artifact folder: {saved}")
        if saved:
            with open(os.path.join(artifacts, saved[0]), encoding="utf-8") as f:
                text = f.read()
            check("== the crashing thread" in text and "\n#0 " in text and "sleep" in text,
                  f"the backtrace file holds the crashing thread's frames: {text[:400]!r}")
        check(not os.path.exists(os.path.join(cores, "core")), "the core file deleted once read")

        # The same crash taken by the check as its own (it made it on purpose): the run passes.
        check(crash_into(cores), "a second core file")
        code, lines = child(cores, log, artifacts, "take")
        check(code == 0 and "taken 1" in lines, f"a crash taken is not a failure: {code} {lines}")

        # No core file, but the program said its web process crashed: still the first line.
        with open(log, "a", encoding="utf-8") as f:
            f.write("[desktop] веб-процесс страницы завершился (сбой): страница загружается заново\n")
        code, lines = child(cores, log, artifacts, "report")
        first = lines[0] if lines else ""
        check(code == 1 and first.startswith("FAIL web process crashed (no core file"),
              f"a crash known from the console line: {code} {first!r}")
    return report("crash_report_check")


if __name__ == "__main__":
    sys.exit(main())
