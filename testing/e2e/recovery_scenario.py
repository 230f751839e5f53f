#!/usr/bin/env python3
"""Recovery: the web process that draws a window, run inside bubblewrap, is killed with SIGSEGV.
Anna, whose login is remembered, gets her main screen back in the same window, logged in by
itself; Boris, who logs in without it, gets the login form; each crash is written as a console line
and named with its backtrace. Anna's web process, killed twice more within the window of the
reloading (the test build's, see scenario_main), is not started again: her window shows its own text.

WebDriver's session ends with the page it drove, so what the window shows after a crash is read
from the program's start timeline (KORVENNA_START_TIMELINE=1), which each load of the page writes
with the screen it reached.
"""
import os
import sys

import crash_report
from two_users import MAIN_SCREEN, check, poll, scenario_main

TIMELINE = "[desktop] start timeline:"
RELOADED = "[desktop] веб-процесс страницы завершился (сбой): страница загружается заново"
GIVEN_UP = "[desktop] веб-процесс страницы завершился (сбой): третий раз за минуту, страница больше не загружается"
NOTICE = "[desktop] окно показывает свой текст вместо страницы: «Страница Корвенны перестала работать"


def crash_and_reload(user, screen, artifacts):
    """Crashes the user's web process; True once the page has been loaded anew in a new sandboxed
    web process and its timeline reached `screen` ("main-screen" or "login-screen")."""
    after = len(user.log_lines())
    dead = user.crash_web_process()
    if dead is None:
        return False
    if not user.wait_log(lambda line: line == RELOADED, "the reload's console line", after):
        return False
    # The new page's timeline comes after the reload's line: one written before it is the dead
    # page's, which a busy machine may log only after the crash began. The dead page's own probe may
    # also end with the crash, unanswered: "navigation=" is the new one's.
    reloaded = after + user.log_lines()[after:].index(RELOADED) + 1
    line = user.wait_log(lambda line: line.startswith(TIMELINE) and " navigation=" in line, "the new page's timeline",
                         reloaded, seconds=60)
    if not line:
        return False
    check(f" {screen}=" in line, f"{user.name}: the page loaded anew shows {screen}: {line}")
    fresh = user.web_processes()
    check(len(fresh) == 1 and fresh[0] != dead and user.sandboxed(fresh[0]),
          f"{user.name}: a new web process inside bubblewrap: {fresh}")
    # The crash made on purpose, named as any crash in a GUI run is: the first line of a failing
    # check, with its backtrace in the artifact folder.
    crashes = crash_report.take(artifacts)
    check(len(crashes) == 1 and crashes[0].startswith("web process crashed (SIGSEGV): #"),
          f"{user.name}: the crash's report: {crashes}")
    path = crashes[0].rsplit("backtrace in ", 1)[-1] if crashes else ""
    check(os.path.isfile(path) and "== the crashing thread" in open(path, encoding="utf-8").read(),
          f"{user.name}: the backtrace file {path!r}")
    return True


def body(run):
    timeline = {"KORVENNA_START_TIMELINE": "1"}
    boris = run.user("boris", timeline)
    if boris.login(remember=False):
        started = boris.web_processes()
        check(len(started) == 1 and boris.sandboxed(started[0]),
              f"boris: the web process runs inside bubblewrap: {started}")
        crash_and_reload(boris, "login-screen", run.artifacts)
        boris.end()

    anna = run.user("anna", timeline)
    if not anna.login(remember=True):
        return
    anna.restart()
    if not anna.wait_for(MAIN_SCREEN, "the main screen through the remembered login"):
        return
    if not crash_and_reload(anna, "main-screen", run.artifacts):
        return

    # A web process that ends right after each load: crashed again as soon as the page has loaded,
    # the third end within the window stops the reloading (the first crash above may be one of them).
    after = len(anna.log_lines())
    quick = 0
    while quick < 3:
        mark = len(anna.log_lines())
        if anna.crash_web_process() is None:
            return
        quick += 1
        ended = anna.wait_log(lambda line: line in (RELOADED, GIVEN_UP), "the crash's console line", mark)
        if ended == GIVEN_UP or not ended:
            break
        # Right after the load, not before: a sandboxed web process that dies before it has told
        # WebKit its process id ends the whole program (WebKit's readPIDFromPeer error).
        reloaded = mark + anna.log_lines()[mark:].index(RELOADED) + 1
        if not anna.wait_log(lambda line: line.startswith(TIMELINE) and " navigation=" in line, "the new page's load",
                             reloaded, seconds=60):
            return
    check(any(line == GIVEN_UP for line in anna.log_lines()[after:]),
          f"anna: the reloading stopped within three quick crashes ({quick} made)")
    anna.wait_log(lambda line: line.startswith(NOTICE), "the window's own text", after)
    ends = [line for line in anna.log_lines()[after:] if line in (RELOADED, GIVEN_UP)]
    check(ends and ends[-1] == GIVEN_UP and ends.count(GIVEN_UP) == 1,
          f"anna: no reload after the reloading stopped: {ends}")
    check(poll(lambda: not anna.web_processes(), seconds=30) and not anna.web_processes(),
          f"anna: no web process started again: {anna.web_processes()}")
    check(len(crash_report.take(run.artifacts)) == quick, f"anna: each of the {quick} crashes reported")


if __name__ == "__main__":
    # Each crash follows a whole reload of the page, which a slow machine can stretch past the
    # product's minute: the programs count three crashes within ten minutes, longer than the
    # scenario may run.
    sys.exit(scenario_main("recovery", body, keyring=True, recovery_window_ms=600_000))
