#!/usr/bin/env python3
"""Logout: Anna logs in with "Запомнить вход" ticked, and the rail's "Выйти" forgets it: the form
keeps her login name for this run, never her password, the box unticked, the remembered file is
gone, and the next start asks for her login with nothing filled in. Remembered again, a lost
connection's "Войти заново" keeps it: the form comes filled in from it, box ticked, and logs in as
it is; the next start logs in by itself.
"""
import os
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


if __name__ == "__main__":
    sys.exit(scenario_main("logout", body, keyring=True))
