#!/usr/bin/env python3
"""The composer of the test build against the test peer, with Boris beside it as a second client.

    composer_check.py <korvenna_test_shell> <korvenna_peer> <peer_line_client> <artifact folder>

Anna opens her chat with Boris and types a message and, through the action menu of Boris's
message, a reply to it, each sent with Enter through WebDriver's keyboard. Each shows once in her
feed (her echo and the server's push of it), her chat row shows the reply, and Boris, loading the
chat, has both: the text, and the reply with its reference and quote. Then Boris's typing notice
shows "Борис Петров печатает…" in Anna's header until the line goes by itself, a few seconds after
the notice. A picture of the window with the composer's reply strip goes to the artifact folder.
"""
import json
import sys
import time

from chat_view_check import open_chat_with_boris
from korvenna_gui import (DIRECT_CHAT, ENTER, LineClient, Session, check, click, peer_check_main, save_screenshot,
                          type_into)
from main_screen_check import row

TEXT = "Анна: это сообщение набрано в композере"
REPLY = "Анна: а какой был перевал?"

BUBBLES = """return [...document.querySelectorAll('.bub')].map(el => ({
  mid: Number(el.dataset.mid),
  text: el.querySelector('.bub__text')?.textContent ?? null,
  quote: el.querySelector('.bub__preview')?.textContent ?? null}));"""
STATUS = "return document.querySelector('.chatview__status')?.textContent ?? null;"
FIELD_VALUE = "return document.querySelector('.composer__field').value;"


def shows_once(s, text):
    js = json.dumps(text, ensure_ascii=False)
    return s.sync(f"return [...document.querySelectorAll('.bub__text')].filter(e => e.textContent === {js}).length;")


def send_notice(client, body):
    """A request the peer answers with nothing (a typing notice): written, no answer awaited. The
    line client then waits for an answer that never comes, so it is of no further use."""
    client.proc.stdin.write(json.dumps(body, ensure_ascii=False) + "\n")
    client.proc.stdin.flush()


def composer(driver, binary, client_binary, port, key, artifacts):
    s = Session(driver, binary)
    boris = None
    typist = None
    try:
        if not open_chat_with_boris(s):
            return
        shown = s.sync(BUBBLES)
        check([b["text"] for b in shown] == DIRECT_CHAT, f"the chat's messages: {shown}")
        answer_mid = shown[1]["mid"]

        # A message typed and sent with Enter.
        type_into(s, ".composer__field", TEXT + ENTER)
        text_js = json.dumps(TEXT, ensure_ascii=False)
        s.wait_for(f"return [...document.querySelectorAll('.bub__text')].some(e => e.textContent === {text_js})",
                   "Anna's message in her feed")
        check(s.sync(FIELD_VALUE) == "", f"the field emptied by the send: {s.sync(FIELD_VALUE)!r}")

        # A reply to Boris's message, chosen in its action menu.
        s.sync(f"document.querySelector('.bub[data-mid=\"{answer_mid}\"] .bub__trigger').click(); return null;")
        if not s.wait_for("const m = document.querySelector('.bub-menu');"
                          " return !!m && getComputedStyle(m).visibility === 'visible';", "the action menu"):
            return
        click(s, ".bub-menu__item:not([aria-haspopup])")  # "Ответить", the first after "Реакция"
        if not s.wait_for("return !!document.querySelector('.composer__reply')", "the reply strip"):
            return
        strip = s.sync("return [document.querySelector('.composer__to').textContent,"
                       " document.querySelector('.composer__quote').textContent];")
        check(strip == ["Ответ на: Борис Петров", DIRECT_CHAT[1]], f"the reply strip: {strip}")
        type_into(s, ".composer__field", "Анна: а какой")
        # The window, since WebKitWebDriver draws an element's own picture black under Xvfb.
        save_screenshot(driver, s, artifacts, "korvenna-composer-reply.png")
        type_into(s, ".composer__field", " был перевал?" + ENTER)
        reply_js = json.dumps(REPLY, ensure_ascii=False)
        s.wait_for(f"return [...document.querySelectorAll('.bub')].some(b =>"
                   f" b.querySelector('.bub__text')?.textContent === {reply_js}"
                   f" && b.querySelector('.bub__preview')?.textContent === {json.dumps(DIRECT_CHAT[1], ensure_ascii=False)})",
                   "Anna's reply with its quote")
        check(s.sync("return document.querySelectorAll('.composer__reply').length;") == 0, "the reply strip gone")
        s.wait_for(f"const r = [...document.querySelectorAll('.row')].find(r =>"
                   " r.querySelector('.row__title').textContent === 'Борис Петров');"
                   f" return r?.querySelector('.row__snippet').textContent === {reply_js};", "the chat row's snippet")
        check((row(s, "Борис Петров") or {}).get("snippet") == REPLY, f"Anna's row: {row(s, 'Борис Петров')}")

        # Boris has both, the reply with its reference and quote.
        boris = LineClient(client_binary, port, key, "boris", "boris-pass")
        chats = boris.call("ListChats")["Chats"]["chats"]
        direct = next((c["container_tenant_id"] for c in chats if c["title"] == "Анна Смирнова"), None)
        if not check(direct, f"Boris's chat with Anna: {chats}"):
            return
        opened = boris.call({"OpenChat": {"container_tenant_id": direct, "limit": 100}})
        got = [(m["text"], m["reply_to"], m["reply_preview"])
               for m in opened.get("ChatOpened", {}).get("messages", [])][-2:]
        check(got == [(TEXT, None, None), (REPLY, answer_mid, DIRECT_CHAT[1])], f"what Boris has: {got}")
        mine = [b for b in s.sync(BUBBLES) if b["text"] in (TEXT, REPLY)]
        check([b["text"] for b in mine] == [TEXT, REPLY], f"each sent message once in Anna's feed: {mine}")
        check(shows_once(s, TEXT) == 1 and shows_once(s, REPLY) == 1, "no message shown twice")

        # Boris types: the line shows under the title and goes by itself after the last notice.
        typist = LineClient(client_binary, port, key, "boris", "boris-pass")
        sent_at = time.monotonic()
        send_notice(typist, {"Typing": {"container_tenant_id": direct, "typing": True}})
        if s.wait_for("return document.querySelector('.chatview__status')?.textContent === 'Борис Петров печатает…'",
                      "Boris's typing line"):
            # Bounded well beyond the page's 4 s so that a slow machine does not fail it.
            gone = s.wait_for("return document.querySelector('.chatview__status')?.textContent === 'в сети'",
                              "the typing line gone by itself", seconds=15)
            print(f"composer_check: the typing line went {time.monotonic() - sent_at:.1f} s after the notice"
                  " (the page's timer: 4 s)", file=sys.stderr)
            check(gone, f"the status after the typing line: {s.sync(STATUS)!r}")
    finally:
        if typist:
            typist.proc.terminate()
            typist.proc.wait(timeout=30)
        if boris:
            boris.close()
        s.end()


def main():
    return peer_check_main("composer_check", composer)


if __name__ == "__main__":
    sys.exit(main())
