#!/usr/bin/env python3
"""The server stopped under what Anna's composer holds, Anna and Boris in their chat.

A document of 3.5 MB uploaded and ready in her composer with a caption, not sent: the peer is
stopped (it saves its state) and started again; after "Войти заново" her composer holds the
document's chip and the caption, and Enter sends both: Boris, logged in again, gets the document
with its caption.

A text sent into a server that stops once it has stored it (the peer's request fault "stop":
neither the answer nor the push goes out, the program ends as on SIGTERM and saves its state):
the send is unsure, not failed; her composer keeps the text with the note that it may have been
delivered. The peer is started again; after "Войти заново" the chat opens with the first copy in it,
which ends the send: her composer empties by itself, Enter sends nothing, and both windows show the
text once.
"""
import sys

from korvenna_gui import CHOOSE, ENTER, FILE_INPUT, READY_TO_SEND, type_into
from two_users import check, copies, js, poll, scenario_main, shows_text

DOC = "смета-похода.pdf"
DOC_SIZE = 3_500_000
CAPTION = "Анна: смета к походу"
TEXT = "Анна: это дошло до остановки сервера?"
UNSURE = ("Ответ сервера не пришёл: сообщение могло быть доставлено. "
          "Повторная отправка сначала проверит, нет ли его уже в чате.")
BANNER = "return document.querySelector('.banner__text')?.textContent === 'Соединение с сервером потеряно'"
COMPOSER = """return {field: document.querySelector('.composer__field')?.value ?? null,
  status: document.querySelector('.composer__status')?.textContent ?? null,
  chip: document.querySelector('.composer__chipname')?.textContent ?? null};"""
# A document bubble with the file's name and the caption under it.
DOC_BUBBLE_ONCE = ("return [...document.querySelectorAll('.bub')].filter(b =>"
                   f" b.querySelector('.att-doc__name')?.textContent === {js(DOC)}"
                   f" && b.querySelector('.bub__text')?.textContent === {js(CAPTION)}).length === 1;")
CHATS = {"anna": "Борис Петров", "boris": "Анна Смирнова"}


def composer_is(user, want, what):
    """Waits until the composer shows `want` (its keys of COMPOSER); a recorded failure otherwise."""
    got = {}

    def shows():
        nonlocal got
        got = user.sync(COMPOSER)
        return all(got.get(k) == v for k, v in want.items())

    return poll(shows, seconds=30, interval=0.1) or check(False, f"{user.name}: {what}: the composer shows {got}, not {want}")


def log_in_again(user):
    """"Войти заново" on the banner, the login, the chat opened with its messages."""
    if not user.wait_for(BANNER, "the banner of the lost connection", seconds=30):
        return False
    user.sync("[...document.querySelectorAll('.banner button')].find(b => b.textContent.trim() === 'Войти заново')"
              ".click(); return null;")
    return (user.login() and user.open_chat(CHATS[user.name])
            and user.wait_for("return !!document.querySelector('.bub')", "the chat's messages"))


def body(run):
    users = run.anna_and_boris()
    if not users:
        return
    anna, boris = users

    # A document ready with its caption when the server stops.
    chosen = anna.s.run(CHOOSE, FILE_INPUT, [{"name": DOC, "type": "application/pdf", "pattern": "doc", "size": DOC_SIZE}])
    if not check(chosen.get("ok") == 1, f"anna: the input took the document: {chosen}"):
        return
    if not check(anna.s.holds(READY_TO_SEND, seconds=120), "anna: the document uploaded and ready to send"):
        return
    type_into(anna.s, ".composer__field", CAPTION)
    if not composer_is(anna, {"field": CAPTION, "chip": DOC}, "the document and its caption"):
        return
    stopped = run.peer.stop()
    check(stopped == 0, f"the peer ended with {stopped} on SIGTERM")
    if not run.peer.start():
        return
    for user in (anna, boris):
        if not log_in_again(user):
            return
    if not composer_is(anna, {"field": CAPTION, "chip": DOC, "status": None}, "after the new login"):
        return
    anna.screenshot("document-kept-after-the-new-login")
    type_into(anna.s, ".composer__field", ENTER)
    for user in (anna, boris):
        if user.wait_for(DOC_BUBBLE_ONCE, "the document with its caption, once"):
            user.screenshot("document-sent")
    composer_is(anna, {"field": "", "chip": None, "status": None}, "after the document went")

    # A text the server stores and stops on before anything of it goes out.
    if not run.peer.control("fault-request stop SendMessage"):
        return
    type_into(anna.s, ".composer__field", TEXT + ENTER)
    ended = run.peer.wait_ended(seconds=30)
    check(ended == 0, f"the peer stopped by itself with {ended}")
    if not composer_is(anna, {"field": TEXT, "status": UNSURE}, "the send cut by the stop"):
        return
    check(not anna.sync("return document.querySelector('.contentcol__error')?.textContent ?? null"),
          "anna: an error line beside the note")
    anna.screenshot("unsure-after-the-stop")
    if not run.peer.start():
        return
    for user in (anna, boris):
        if not log_in_again(user):
            return
    if not composer_is(anna, {"field": "", "status": None}, "after the new login: the chat shows the first copy"):
        return
    anna.screenshot("settled-after-the-new-login")
    type_into(anna.s, ".composer__field", ENTER)
    for user in (anna, boris):
        if user.wait_for(shows_text(TEXT), "the text in the feed"):
            check(user.holds(f"return [...document.querySelectorAll('.bub__text')]"
                             f".filter(e => e.textContent === {js(TEXT)}).length === 1", seconds=3),
                  f"{user.name}: the text shows {copies(user, TEXT)} times, not once")
            user.screenshot("one-copy")


if __name__ == "__main__":
    sys.exit(scenario_main("stopped_server", body, peer_args=("--keep-state",)))
