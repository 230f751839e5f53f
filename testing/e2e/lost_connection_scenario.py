#!/usr/bin/env python3
"""A lost connection: Anna and Boris are logged in with their chat open when the peer is stopped
(it saves its state). Both windows, idle, raise the banner "Соединение с сервером потеряно" within
a few seconds, with the console line of the loss; what each then sends does not go and stays in
its composer. The
peer is started again on the same port and state; "Войти заново" and a new login in each window
bring back the chat with what was written before, each composer still holding its text, and the
conversation goes on: what each sends now arrives in the other's window.
"""
import os
import sys

from korvenna_gui import ENTER, type_into
from two_users import check, js, scenario_main, shows_text

BEFORE = "Анна: до разрыва"
ANNA_DRAFT = "Анна: набрано до разрыва, не отправлено"
BORIS_DRAFT = "Борис: набрано после разрыва"
BANNER = ("return document.querySelector('.banner__text')?.textContent === 'Соединение с сервером потеряно'"
          " && !!document.querySelector('.banner button')")
COMPOSER = "return document.querySelector('.composer__field')?.value ?? null"


def composer_holds(user, text, what):
    ok = user.holds(f"return document.querySelector('.composer__field')?.value === {js(text)}")
    return check(ok, f"{user.name}: {what}: the composer holds {user.sync(COMPOSER)!r}, not {text!r}")


def body(run):
    users = run.anna_and_boris()
    if not users:
        return
    anna, boris = users
    if not (anna.send(BEFORE) and boris.wait_for(shows_text(BEFORE), "Anna's message before the loss")):
        return
    type_into(anna.s, ".composer__field", ANNA_DRAFT)
    if not composer_holds(anna, ANNA_DRAFT, "the draft typed"):
        return

    # Where each program's standard error stands before the loss (the log file is appended to).
    logged = {user.name: os.path.getsize(user.log.name) for user in (anna, boris)}
    stopped = run.peer.stop()
    check(stopped == 0, f"the peer ended with {stopped} on SIGTERM")
    # Nobody acts: the loss is told to both windows at once.
    for user in (anna, boris):
        if user.wait_for(BANNER, "the banner of the loss, with both windows idle", seconds=30):
            user.screenshot("connection-lost-idle")
        check(user.sync(COMPOSER) == (ANNA_DRAFT if user is anna else ""),
              f"{user.name}: the composer changed with no action: {user.sync(COMPOSER)!r}")
    for user in (anna, boris):
        with open(user.log.name, "rb") as f:
            f.seek(logged[user.name])
            told = "[net][разрыв] соединение с сервером потеряно" in f.read().decode("utf-8", "replace")
        check(told, f"{user.name}: no console line of the loss in {user.log.name}")
    # Anna sends the draft she had typed, Boris a text typed after the loss: neither goes.
    type_into(anna.s, ".composer__field", ENTER)
    type_into(boris.s, ".composer__field", BORIS_DRAFT + ENTER)
    for user, text in ((anna, ANNA_DRAFT), (boris, BORIS_DRAFT)):
        if user.wait_for(BANNER, "the lost connection's banner"):
            user.screenshot("connection-lost")
        composer_holds(user, text, "after the failed send")
        check(not user.sync(shows_text(text)), f"{user.name}: the text that did not go shows in the feed")

    if not run.peer.start():
        return
    for user, chat in ((anna, "Борис Петров"), (boris, "Анна Смирнова")):
        user.sync("[...document.querySelectorAll('.banner button')].find(b => b.textContent.trim() === 'Войти заново')"
                  ".click(); return null;")
        if not (user.login() and user.open_chat(chat)):
            return
        user.wait_for(shows_text(BEFORE), "the message written before the loss, from the peer's saved state")
    for user, text in ((anna, ANNA_DRAFT), (boris, BORIS_DRAFT)):
        composer_holds(user, text, "after the new login")
        user.screenshot("logged-in-again")

    # The conversation goes on: each sends the text kept, the other's window shows it.
    for user, other, text in ((anna, boris, ANNA_DRAFT), (boris, anna, BORIS_DRAFT)):
        type_into(user.s, ".composer__field", ENTER)
        if user.wait_for(shows_text(text), "its kept text sent") and other.wait_for(shows_text(text), f"{user.name}'s text"):
            other.screenshot(f"{user.name}-message-after-the-new-login")
        composer_holds(user, "", "after the send")


if __name__ == "__main__":
    sys.exit(scenario_main("lost_connection", body, peer_args=("--keep-state",)))
