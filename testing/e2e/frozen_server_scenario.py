#!/usr/bin/env python3
"""A frozen server: Anna sends while the peer is stopped (SIGSTOP). Her composer keeps the text,
marked as being sent, until the session's answer time-out (shortened for the run); then it keeps it with the note that it
may have been delivered. The peer goes on (SIGCONT) and carries out the send: the push of her own
message drops the kept text, so her retry (Enter again) sends nothing more. Both windows end with
the message exactly once.
"""
import os
import signal
import sys

from korvenna_gui import ENTER
from two_users import COMPOSER_FIELD, check, copies, js, scenario_main, shows_text

TEXT = "Анна: отправлено в замёрзший сервер"
AFTER = "Анна: и это уже после"
SENDING = "Отправляется…"
# Long enough for every answer of a running peer on a busy machine; the freeze outlasts it.
REPLY_TIMEOUT_MS = 15000
UNSURE = "Ответ сервера не пришёл: сообщение могло быть доставлено. Если его нет в ленте, отправьте снова."


def status_is(text):
    return f"return document.querySelector('.composer__status')?.textContent === {js(text)}"


def body(run):
    users = run.anna_and_boris()
    if not users:
        return
    anna, boris = users
    peer = run.peer.proc.pid
    os.kill(peer, signal.SIGSTOP)
    try:
        anna.type(TEXT + ENTER)
        if anna.wait_for(status_is(SENDING), "the sending mark", seconds=10):
            anna.screenshot("sending")
        check(anna.sync(COMPOSER_FIELD) == TEXT, f"anna: while it is sent the field holds {anna.sync(COMPOSER_FIELD)!r}")
        # The session waits REPLY_TIMEOUT_MS for an answer.
        if anna.wait_for(status_is(UNSURE), "the note that it may have been delivered", seconds=120):
            anna.screenshot("may-have-been-delivered")
        check(anna.sync(COMPOSER_FIELD) == TEXT, f"anna: after the time-out the field holds {anna.sync(COMPOSER_FIELD)!r}")
        check(copies(anna, TEXT) == 0, "anna: the message shows before the server carried it out")
    finally:
        os.kill(peer, signal.SIGCONT)

    # The server carries the send out: the push of her message drops the text she kept.
    anna.wait_for("return document.querySelector('.composer__field').value === ''"
                  " && !document.querySelector('.composer__status')",
                  "the kept text dropped once her message arrived", seconds=60)
    anna.type(ENTER)  # the retry
    for user in (anna, boris):
        user.wait_for(shows_text(TEXT), "the message")
    # A later message shows every push before it has arrived: still one copy on each side.
    if anna.send(AFTER) and boris.wait_for(shows_text(AFTER), "the message after"):
        for user in (anna, boris):
            check(copies(user, TEXT) == 1, f"{user.name}: {copies(user, TEXT)} copies of the message")
        boris.screenshot("one-copy")


if __name__ == "__main__":
    sys.exit(scenario_main("frozen_server", body, reply_timeout_ms=REPLY_TIMEOUT_MS))
