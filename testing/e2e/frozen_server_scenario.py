#!/usr/bin/env python3
"""A frozen server (SIGSTOP) and sends into it, Anna's in her chat with Boris.

A text: her composer keeps it, marked as being sent, until the session's answer time-out (shortened
for the run); then it keeps it with the note that it may have been delivered. Her retry (Enter
again) sends nothing blindly: it first reads the chat, which the frozen server does not answer
either, so nothing is sent and the note says so. The peer goes on (SIGCONT) and carries out the
first send: the push of her own message drops the kept text, and both windows show it once.

A picture with a caption: uploaded before the freeze, sent into it; after the time-out its chip and
caption come back with the same note (not the raw time-out text). Her retry reads the chat first;
the server goes on while it waits, carries out the first send and answers: the chip and caption go,
nothing was sent twice, and both windows show the picture once.
"""
import os
import signal
import sys

from korvenna_gui import ENTER, PHOTO_INPUT, READY_TO_SEND, CHOOSE, click
from two_users import COMPOSER_FIELD, check, copies, js, scenario_main, shows_text

TEXT = "Анна: отправлено в замёрзший сервер"
CAPTION = "Анна: снимок в замёрзший сервер"
AFTER = "Анна: это уже после"
SENDING = "Отправляется…"
CHECKING = "Проверяем, не доставлено ли сообщение…"
UNSURE = ("Ответ сервера не пришёл: сообщение могло быть доставлено. "
          "Повторная отправка сначала проверит, нет ли его уже в чате.")
UNKNOWN = "Сервер не ответил и на проверку: сообщение не отправлено повторно, чтобы не было копии. Попробуйте позже."
# Long enough for every answer of a running peer on a busy machine; the freeze outlasts it.
REPLY_TIMEOUT_MS = 15000
# Each wait for an answer that does not come: the time-out and a margin for a busy machine.
UNANSWERED_S = REPLY_TIMEOUT_MS / 1000 + 45

COMPOSER = """return {field: document.querySelector('.composer__field')?.value ?? null,
  status: document.querySelector('.composer__status')?.textContent ?? null,
  chip: document.querySelector('.composer__chipname')?.textContent ?? null,
  error: document.querySelector('.contentcol__error')?.textContent ?? null};"""
EMPTY = ("return document.querySelector('.composer__field').value === ''"
         " && !document.querySelector('.composer__status') && !document.querySelector('.composer__chip')")


def status_is(text):
    return f"return document.querySelector('.composer__status')?.textContent === {js(text)}"


class Frozen:
    """The peer stopped for the length of a `with`, and let go again whatever happens in it."""

    def __init__(self, run):
        self.pid = run.peer.proc.pid

    def __enter__(self):
        os.kill(self.pid, signal.SIGSTOP)

    def __exit__(self, *_):
        os.kill(self.pid, signal.SIGCONT)


def composer_is(user, want, what):
    state = user.sync(COMPOSER)
    return check(all(state[k] == v for k, v in want.items()), f"{user.name}: {what}: the composer shows {state}")


def one_copy_each(anna, boris, text, what, after):
    """A later message shows every push before it has arrived: then one copy on each side."""
    if not (anna.send(after) and boris.wait_for(shows_text(after), f"the message after {what}")):
        return
    for user in (anna, boris):
        check(copies(user, text) == 1, f"{user.name}: {copies(user, text)} copies of {what}")


def text_sent_twice(run, anna, boris):
    with Frozen(run):
        anna.type(TEXT + ENTER)
        if anna.wait_for(status_is(SENDING), "the sending mark", seconds=10):
            anna.screenshot("sending")
        composer_is(anna, {"field": TEXT}, "while it is sent")
        if not anna.wait_for(status_is(UNSURE), "the note that it may have been delivered", seconds=UNANSWERED_S):
            return
        anna.screenshot("may-have-been-delivered")
        composer_is(anna, {"field": TEXT, "error": None}, "after the time-out")
        # The retry while the server is still frozen: it looks first, and finds nothing out.
        anna.type(ENTER)
        anna.wait_for(status_is(CHECKING), "the mark of the check before a second send", seconds=10)
        if anna.wait_for(status_is(UNKNOWN), "the note that the check got no answer", seconds=UNANSWERED_S):
            anna.screenshot("check-unanswered")
        composer_is(anna, {"field": TEXT, "error": None}, "after the check without an answer")
        check(copies(anna, TEXT) == 0, "anna: the message shows before the server carried it out")

    # The server carries the first send out (and the check, whose answer comes too late): the push
    # of her message drops the text she kept.
    if not anna.wait_for(EMPTY, "the kept text dropped once her message arrived", seconds=60):
        check(False, f"anna: the composer: {anna.sync(COMPOSER)}")
    for user in (anna, boris):
        user.wait_for(shows_text(TEXT), "the text")
    one_copy_each(anna, boris, TEXT, "the text", f"{AFTER} текста")
    boris.screenshot("one-copy-of-the-text")


def picture_sent_twice(run, anna, boris):
    chosen = anna.s.run(CHOOSE, PHOTO_INPUT, [{"name": "zamerz.png", "width": 480, "height": 360}])
    if not check(chosen.get("ok") == 1, f"anna: the picture chosen: {chosen}"):
        return
    if not anna.holds(READY_TO_SEND, seconds=120):
        check(False, f"anna: the picture's upload: {anna.sync(COMPOSER)}")
        return
    anna.type(CAPTION)
    with Frozen(run):
        click(anna.s, ".composer__send")
        if not anna.wait_for(status_is(UNSURE) + " && !!document.querySelector('.composer__chip')",
                             "the picture's chip back with the note", seconds=UNANSWERED_S):
            check(False, f"anna: the composer after the picture's time-out: {anna.sync(COMPOSER)}")
            return
        anna.screenshot("picture-may-have-been-delivered")
        composer_is(anna, {"field": CAPTION, "chip": "zamerz.png", "error": None}, "after the picture's time-out")
        # The retry: the chat is read first; the server goes on while that waits.
        click(anna.s, ".composer__send")
        anna.wait_for(status_is(CHECKING), "the check before the picture's second send", seconds=10)
    if not anna.wait_for(EMPTY, "the picture's chip and caption dropped once it arrived", seconds=60):
        check(False, f"anna: the composer: {anna.sync(COMPOSER)}")
    for user in (anna, boris):
        user.wait_for(shows_text(CAPTION), "the picture's caption")
    one_copy_each(anna, boris, CAPTION, "the picture", f"{AFTER} снимка")
    anna.screenshot("one-copy-of-the-picture")


def body(run):
    users = run.anna_and_boris()
    if not users:
        return
    anna, boris = users
    text_sent_twice(run, anna, boris)
    check(anna.sync(COMPOSER_FIELD) == "", f"anna: the composer before the picture: {anna.sync(COMPOSER)}")
    picture_sent_twice(run, anna, boris)


if __name__ == "__main__":
    sys.exit(scenario_main("frozen_server", body, reply_timeout_ms=REPLY_TIMEOUT_MS))
