#!/usr/bin/env python3
"""Logout: Anna logs in with "Запомнить вход" ticked, and the rail's "Выйти" forgets it: the form
keeps her login name for this run, never her password, the box unticked, the remembered file is
gone, and the next start asks for her login with nothing filled in. Remembered again, a lost
connection's "Войти заново" keeps it: the form comes filled in from it, box ticked, and logs in as
it is; the next start logs in by itself.

"Выйти" with a frozen server and a large upload under way, the program ended as soon as the
remembered login is gone: the next start asks for the login. A configuration folder the file cannot be removed from (made
unchangeable): "Выйти" empties the file instead, the login form says why it could not be removed,
and the next start does not log in by itself.
"""
import os
import signal
import subprocess
import sys

from two_users import LOGIN_SCREEN, MAIN_SCREEN, check, poll, scenario_main

BANNER = ("return document.querySelector('.banner__text')?.textContent === 'Соединение с сервером потеряно'"
          " && !!document.querySelector('.banner button')")
FORM = """return {login: document.querySelector('.k-field__control').value,
                 password: document.querySelector('input.pass').value,
                 remember: document.querySelector('.remember input').checked};"""
SCREEN = ("return document.querySelector('.card__title') ? 'form'"
          " : document.querySelector('.screen .rail') ? 'main' : 'other'")


def remembered_file(user):
    return os.path.exists(os.path.join(user.config_dir, "saved_login.json"))


def remembered_bytes(user):
    try:
        with open(os.path.join(user.config_dir, "saved_login.json"), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def next_start_screen(user):
    """What the next start shows once it has settled: "form" or "main" (or "other")."""
    user.restart()
    seen = []
    # The form shows only once the start has found no remembered login (it shows "Вхожу…" before).
    poll(lambda: seen.append(user.sync(SCREEN)) or seen[-1] in ("main", "form"), seconds=30, interval=0.05)
    return seen[-1] if seen else "other"


def forgotten_before_the_end(run, anna):
    """"Выйти" with a frozen server and an upload under way, the program ended as soon as the
    remembered login is gone (the logout itself may still wait then)."""
    if not anna.open_chat("Борис Петров"):
        return
    os.kill(run.peer.proc.pid, signal.SIGSTOP)
    try:
        if not anna.start_large_upload():
            return
        anna.sync("document.querySelector('.rail__btn--logout').click(); return null;")
        check(poll(lambda: not remembered_file(anna), seconds=10, interval=0.05),
              "anna: \"Выйти\" forgot the remembered login while the server reads nothing")
        anna.end()
    finally:
        os.kill(run.peer.proc.pid, signal.SIGCONT)
    shown = next_start_screen(anna)
    check(shown == "form", f"anna: the start after \"Выйти\" and an end meanwhile shows {shown}, not the form")


def file_that_stays(run, anna):
    """"Выйти" where the remembered login cannot be removed: emptied, said, and no login next."""
    if not anna.login(remember=True):
        return
    folder = anna.config_dir
    subprocess.run(["chattr", "+i", folder], check=True)
    try:
        anna.sync("document.querySelector('.rail__btn--logout').click(); return null;")
        if not anna.wait_for(LOGIN_SCREEN, "the login form after \"Выйти\" in a folder that cannot change"):
            return
        error = anna.sync("return document.querySelector('.card .k-error, .card [role=alert]')?.textContent ?? null")
        check(error is not None and error.startswith("Не удалось забыть вход: не удалить сохранёнку: ")
              and error.endswith("; входа в ней больше нет"), f"anna: the form says why the login stays: {error}")
        check(remembered_bytes(anna) == b"", f"anna: the file that stays is empty: {remembered_bytes(anna)!r}")
        anna.screenshot("login-not-removed")
        shown = next_start_screen(anna)
        check(shown == "form", f"anna: the next start after a login that could not be removed shows {shown}")
    finally:
        subprocess.run(["chattr", "-i", folder], check=True)


def body(run):
    anna = run.user("anna")
    if not anna.login(remember=True):
        return
    check(remembered_file(anna), "anna: the remembered login was written")

    anna.sync("document.querySelector('.rail__btn--logout').click(); return null;")
    if not anna.wait_for(LOGIN_SCREEN, "the login form after \"Выйти\""):
        return
    form = anna.sync(FORM)
    check(form == {"login": "anna", "password": "", "remember": False},
          f"anna: after \"Выйти\" the form keeps the name alone, the box unticked: {form}")
    check(poll(lambda: not remembered_file(anna), seconds=10, interval=0.1),
          "anna: \"Выйти\" removed the remembered login")
    anna.screenshot("logged-out")

    anna.restart()
    if anna.wait_for(LOGIN_SCREEN, "the login form on the next start after \"Выйти\""):
        form = anna.sync(FORM)
        check(form["login"] == "" and form["password"] == "",
              f"anna: the next start after \"Выйти\" fills in nothing: {form}")
        anna.screenshot("next-start-after-logout")

    # Remembered again; the peer goes away and comes back.
    if not anna.login(remember=True):
        return
    stopped = run.peer.stop()
    check(stopped == 0, f"the peer ended with {stopped} on SIGTERM")
    if not anna.wait_for(BANNER, "the banner of the lost connection", seconds=15):
        return
    if not run.peer.start():
        return
    anna.sync("[...document.querySelectorAll('.banner button')].find(b => b.textContent.trim() === 'Войти заново')"
              ".click(); return null;")
    if not anna.wait_for(LOGIN_SCREEN, "the login form after \"Войти заново\""):
        return
    form = anna.sync(FORM)
    check(form == {"login": "anna", "password": "anna-pass", "remember": True},
          f"anna: \"Войти заново\" fills the form in from the remembered login: {form}")
    check(remembered_file(anna), "anna: the remembered login stays through \"Войти заново\"")
    anna.screenshot("sign-in-again")
    anna.sync("document.querySelector('form.card button[type=submit]').click(); return null;")
    if not anna.wait_for(MAIN_SCREEN, "the main screen from the form as it was filled in"):
        return

    anna.restart()
    seen = []
    poll(lambda: seen.append(anna.sync(SCREEN)) or seen[-1] == "main", seconds=30, interval=0.05)
    check(seen and seen[-1] == "main" and "form" not in seen,
          f"anna: the next start after \"Войти заново\" logs in by itself: {sorted(set(seen))}")

    forgotten_before_the_end(run, anna)
    file_that_stays(run, anna)


if __name__ == "__main__":
    sys.exit(scenario_main("logout", body, keyring=True))
