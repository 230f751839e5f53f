#!/usr/bin/env python3
"""A server that carries out every send but never answers it: each message Anna sends reaches
Boris, and the push of her own message ends her send at once, so the next one is not held back
until the answer's time-out and nothing comes back into her composer. Each message shows once in
both windows, and her composer is empty after each.
"""
import sys

from korvenna_gui import ENTER
from two_users import COMPOSER_FIELD, check, copies, scenario_main, shows_text

TEXTS = ["Анна: первое без ответа сервера", "Анна: второе сразу за ним", "Анна: и третье"]


def body(run):
    users = run.anna_and_boris()
    if not users:
        return
    anna, boris = users
    for text in TEXTS:
        anna.type(text + ENTER)
        # Her own message pushed back ends the send: the field is free again long before the
        # 60 s the answer would be waited for.
        if not anna.wait_for("return document.querySelector('.composer__field').value === ''"
                             " && !document.querySelector('.composer__status')",
                             f"the composer free again after {text!r}", seconds=20):
            check(False, f"anna: the field holds {anna.sync(COMPOSER_FIELD)!r}")
            return
        if not (anna.wait_for(shows_text(text), f"own message {text!r}") and
                boris.wait_for(shows_text(text), f"Anna's message {text!r}")):
            return
    anna.screenshot("sent-without-answers")
    for user in (anna, boris):
        for text in TEXTS:
            check(copies(user, text) == 1, f"{user.name}: {copies(user, text)} copies of {text!r}")
    check(anna.sync(COMPOSER_FIELD) == "", f"anna: the composer holds {anna.sync(COMPOSER_FIELD)!r} after the sends")


if __name__ == "__main__":
    sys.exit(scenario_main("unanswered_sends", body,
                           peer_args=("--fault-request", "silence", "--fault-on", "SendMessage")))
