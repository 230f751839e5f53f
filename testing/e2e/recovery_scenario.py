#!/usr/bin/env python3
"""Recovery: the web process that draws a window, run inside bubblewrap, is killed with SIGSEGV.
The page comes back in the same window on the program's live session, without a new login and
without a password asked, on the chat that was open, with what the user had typed and uploaded
there, and with what was pushed while no page listened: Boris, who logged in without a remembered
login, and Anna, whose login is remembered (a new automatic login would be a second login). Killed
halfway through Anna's "Выйти" (the server frozen, an upload under way), the page does not come
back on the session: it finishes the logout and shows the login form, and so does the next start.
Each
crash is written as a console line and named with its backtrace. Anna's web process, killed twice
more within the window of the reloading (the test build's, see scenario_main), is not started
again: her window shows its own text.

WebDriver's session ends with the page it drove, so what the window shows after a crash is read
from the test build's page report (KORVENNA_TEST_PAGE_REPORT) and the program's start timeline
(KORVENNA_START_TIMELINE=1), which each load of the page writes.
"""
import json
import os
import signal
import sys

import crash_report
from korvenna_gui import FILE_INPUT, READY_TO_SEND
from two_users import LOGIN_SCREEN, check, poll, scenario_main

TIMELINE = "[desktop] start timeline:"
RELOADED = "[desktop] веб-процесс страницы завершился (сбой): страница загружается заново"
GIVEN_UP = "[desktop] веб-процесс страницы завершился (сбой): третий раз за минуту, страница больше не загружается"
NOTICE = "[desktop] окно показывает свой текст вместо страницы: «Страница Корвенны перестала работать"
REPORTED = "[test] страница: "
LOGGED_IN = "[net] вход выполнен:"
MEANWHILE = "пока страницы не было"

# What the page shows once its open chat has loaded with the keys in its composer (and, when a text
# is awaited, written into the report's source, holds that message); the login form's fields at once.
REPORT = """
if (document.querySelector('form.card')) {
  return JSON.stringify({form: {login: document.querySelector('.k-field__control').value,
                                password: document.querySelector('input.pass').value,
                                remember: document.querySelector('.remember input').checked}});
}
const view = document.querySelector('.chatview');
const feed = [...document.querySelectorAll('.bub__text')].map((e) => e.textContent);
const awaited = %s;
const keys = document.activeElement?.classList.contains('composer__field') ?? false;
if (!final && !(view && document.querySelector('.bub') && keys && (awaited === null || feed.includes(awaited)))) {
  return null;
}
return JSON.stringify({
  chat: view?.getAttribute('aria-label') ?? null,
  keys,
  field: document.querySelector('.composer__field')?.value ?? null,
  chip: document.querySelector('.composer__chipname')?.textContent ?? null,
  meanwhile: feed.includes(%s),
});
"""


def crash_and_reload(user, screen, artifacts, meanwhile=None, resume=None):
    """Crashes the user's web process; True once the page has been loaded anew in a new sandboxed
    web process and its timeline reached `screen` ("main-screen" or "login-screen"). `meanwhile`
    is called while the user's program is stopped and its web process already gone, so what it
    makes the server push reaches a program with no page; `resume` as soon as the web process is
    gone. Answers the page's report, parsed (or None, a recorded failure)."""
    after = len(user.log_lines())
    program = user.program_pid() if meanwhile else None
    if program:
        os.kill(program, signal.SIGSTOP)
    try:
        dead = user.crash_web_process()
        if dead is not None and meanwhile:
            meanwhile()
    finally:
        if program:
            os.kill(program, signal.SIGCONT)
    if resume:
        resume()
    if dead is None:
        return None
    if not user.wait_log(lambda line: line == RELOADED, "the reload's console line", after):
        return None
    # The new page's timeline comes after the reload's line: one written before it is the dead
    # page's, which a busy machine may log only after the crash began. The dead page's own probe may
    # also end with the crash, unanswered: "navigation=" is the new one's.
    reloaded = after + user.log_lines()[after:].index(RELOADED) + 1
    line = user.wait_log(lambda line: line.startswith(TIMELINE) and " navigation=" in line, "the new page's timeline",
                         reloaded, seconds=60)
    if not line:
        return None
    check(f" {screen}=" in line, f"{user.name}: the page loaded anew shows {screen}: {line}")
    reported = user.wait_log(lambda line: line.startswith(REPORTED), "the new page's report", reloaded, seconds=90)
    fresh = user.web_processes()
    check(len(fresh) == 1 and fresh[0] != dead and user.sandboxed(fresh[0]),
          f"{user.name}: a new web process inside bubblewrap: {fresh}")
    check(not any(line.startswith(LOGGED_IN) for line in user.log_lines()[after:]),
          f"{user.name}: no new login after the crash")
    # The crash made on purpose, named as any crash in a GUI run is: the first line of a failing
    # check, with its backtrace in the artifact folder.
    crashes = crash_report.take(artifacts)
    check(len(crashes) == 1 and crashes[0].startswith("web process crashed (SIGSEGV): #"),
          f"{user.name}: the crash's report: {crashes}")
    path = crashes[0].rsplit("backtrace in ", 1)[-1] if crashes else ""
    check(os.path.isfile(path) and "== the crashing thread" in open(path, encoding="utf-8").read(),
          f"{user.name}: the backtrace file {path!r}")
    if not reported:
        return None
    text = reported[len(REPORTED):]
    try:
        return json.loads(text)
    except ValueError:
        check(False, f"{user.name}: the page loaded anew shows {text}")
        return None


def report_env(awaited=None):
    quoted = json.dumps(awaited)
    return {"KORVENNA_START_TIMELINE": "1", "KORVENNA_TEST_PAGE_REPORT": REPORT % (quoted, quoted)}


def work_in_chat(user, title, draft, upload=None):
    """Opens `title`, uploads the document `upload` (its name; not sent) and types `draft`."""
    if not user.open_chat(title):
        return False
    if upload:
        chosen = user.s.run(CHOOSE_ONE, FILE_INPUT, upload)
        if not check(chosen.get("ok") == 1, f"{user.name}: the input took the file: {chosen}"):
            return False
        if not user.wait_for(READY_TO_SEND, "the uploaded file's chip", seconds=120):
            return False
    user.type(draft)
    return user.wait_for(f"return document.querySelector('.composer__field').value === {json.dumps(draft)}",
                         "the draft typed")


# A small document chosen in the composer's file input.
CHOOSE_ONE = """const input = document.querySelector(args[0]);
const chosen = new DataTransfer();
chosen.items.add(new File([new Uint8Array(3000).fill(7)], args[1], {type: 'application/pdf'}));
input.files = chosen.files;
const taken = input.files.length;  // the composer empties the input once it has read it
input.dispatchEvent(new Event('change', {bubbles: true}));
return taken;"""


# The page's logout command held in the page: how long the session's end waits behind a frozen
# server depends on how much of the upload the sockets' buffers took, so the page is kept halfway
# through "Выйти" on purpose until its web process is killed. The page loaded anew has none of it.
HOLD_LOGOUT = """const realFetch = window.fetch;
window.fetch = (input, init) => {
  const url = typeof input === 'string' ? input : input.url;
  return url.endsWith('/ipc/logout') ? new Promise(() => {}) : realFetch(input, init);
};
return null;"""


def crash_while_leaving(run, user):
    """"Выйти" with the server frozen and a large upload under way, the web process killed as soon
    as the program holds the "Выйти" (the page's logout held until then): the page loaded anew
    finishes the logout and shows the login form, the name kept, no password, the box unticked."""
    os.kill(run.peer.proc.pid, signal.SIGSTOP)
    try:
        if not user.start_large_upload():
            return
        user.sync(HOLD_LOGOUT)
        user.sync("document.querySelector('.rail__btn--logout').click(); return null;")
        if not check(poll(lambda: "leaving" in (user.invoke("page_state").get("ok") or {}), seconds=10, interval=0.02),
                     f"{user.name}: the program holds the \"Выйти\""):
            return
        shown = crash_and_reload(user, "login-screen", run.artifacts, resume=lambda: os.kill(run.peer.proc.pid, signal.SIGCONT))
    finally:
        os.kill(run.peer.proc.pid, signal.SIGCONT)
    check(shown == {"form": {"login": user.name, "password": "", "remember": False}},
          f"{user.name}: the page loaded anew halfway through \"Выйти\" shows the login form: {shown}")


def body(run):
    anna = run.user("anna", report_env())
    boris = run.user("boris", report_env(MEANWHILE))
    if not (anna.login(remember=True) and boris.login(remember=False)):
        return
    started = boris.web_processes()
    check(len(started) == 1 and boris.sandboxed(started[0]),
          f"boris: the web process runs inside bubblewrap: {started}")
    if not (anna.open_chat("Борис Петров") and work_in_chat(boris, "Анна Смирнова", "черновик до сбоя", "отчёт.pdf")):
        return
    # Anna's message reaches Boris's program while it has no page.
    shown = crash_and_reload(boris, "main-screen", run.artifacts, meanwhile=lambda: anna.send(MEANWHILE))
    check(shown == {"chat": "Чат: Анна Смирнова", "keys": True, "field": "черновик до сбоя", "chip": "отчёт.pdf",
                   "meanwhile": True},
          f"boris: the page loaded anew, signed in on his chat with its draft, upload and Anna's message: {shown}")
    boris.end()

    crash_while_leaving(run, anna)
    anna.restart()
    if not anna.wait_for(LOGIN_SCREEN, "the login form at the next start after the \"Выйти\" the crash cut short"):
        return
    if not anna.login(remember=True):
        return
    if not work_in_chat(anna, "Борис Петров", "ответ Борису"):
        return
    shown = crash_and_reload(anna, "main-screen", run.artifacts)
    check(shown == {"chat": "Чат: Борис Петров", "keys": True, "field": "ответ Борису", "chip": None, "meanwhile": False},
          f"anna: the page loaded anew on her chat with its draft (no second login): {shown}")
    if shown is None:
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
        # WebKit its process id starts the whole program anew, which ends WebDriver's part
        # (shell/tests/user_start_check.py kills before the load).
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
