#!/usr/bin/env python3
"""Login: Anna logs in with "Запомнить вход" ticked, Boris without. Started again with the same
folders, Anna's window goes straight to the main screen (the form never shows) and what she writes
from there reaches Boris's window; Boris's window, started again, asks for his login.
"""
import sys

from two_users import LOGIN_SCREEN, check, poll, scenario_main, shows_text

TEXT = "Анна: вошла сама, без формы"
SCREEN = ("return document.querySelector('.card__title') ? 'form'"
          " : document.querySelector('.screen .rail') ? 'main' : 'other'")


def body(run):
    anna, boris = run.user("anna"), run.user("boris")
    if not (anna.login(remember=True) and boris.login()):
        return
    anna.screenshot("logged-in")

    anna.restart()
    # Every state the window shows on its way in, until the main screen.
    seen = []
    poll(lambda: seen.append(anna.sync(SCREEN)) or seen[-1] == "main", seconds=30, interval=0.05)
    check(seen and seen[-1] == "main" and "form" not in seen,
          f"anna: the next start logs in by itself, without the form: {sorted(set(seen))}")
    anna.screenshot("logged-in-by-itself")

    if anna.open_chat("Борис Петров") and boris.open_chat("Анна Смирнова") and anna.send(TEXT):
        if boris.wait_for(shows_text(TEXT), "Anna's message after her automatic login"):
            boris.screenshot("message-after-automatic-login")

    boris.restart()
    if boris.wait_for(LOGIN_SCREEN, "the login form on the next start without a remembered login"):
        field = boris.sync("return document.querySelector('.k-field__control').value")
        check(field == "", f"boris: the form filled in from a login never remembered: {field!r}")
        boris.screenshot("login-form-again")


if __name__ == "__main__":
    sys.exit(scenario_main("login", body, keyring=True))
