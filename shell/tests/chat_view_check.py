#!/usr/bin/env python3
"""The open chat of the test build against the test peer, with Boris beside it as a second client.

    chat_view_check.py <korvenna_test_shell> <korvenna_peer> <peer_line_client> <artifact folder>

Anna logs in and opens her chat with Boris: its messages come under their day separators, her own
at the right with one tick each ("Отправлено": nothing is known of Boris's reading yet), Boris's
reply with its quote, reactions and picture line. Boris marks the chat read and both her ticks
turn to "Прочитано". Anna reacts through a message's action menu and Boris, loading the chat
himself, sees her reaction; a message Boris writes appears in her feed and is gone from it once he
deletes it. Screenshots of the chat in the dark and the light theme go to the artifact folder.
"""
import datetime
import json
import sys

from korvenna_gui import (DIRECT_CHAT, FILL, OPEN_ROW, LineClient, Session, check, click, peer_check_main,
                          theme_shot)

# The feed in order: separators as {"day": label}, bubbles with what they show.
FEED = """return [...document.querySelector('.chatview__feed').children].map(el => {
  if (el.classList.contains('chatview__day')) return {day: el.textContent};
  if (!el.classList.contains('bub')) return {other: el.className};
  const r = el.getBoundingClientRect(), f = el.parentElement.getBoundingClientRect();
  return {mid: Number(el.dataset.mid),
          text: el.querySelector('.bub__text')?.textContent ?? null,
          right: Math.abs(f.right - r.right) < Math.abs(r.left - f.left),
          author: el.querySelector('.bub__author')?.textContent ?? null,
          quote: el.querySelector('.bub__preview')?.textContent ?? null,
          attachments: [...el.querySelectorAll('.bub__atts > *')].map(a => a.getAttribute('aria-label') ?? a.textContent),
          ticks: el.querySelector('.bub__ticks [aria-label]')?.getAttribute('aria-label') ?? null,
          chips: [...el.querySelectorAll('.bub__chip')].map(c => c.getAttribute('aria-label'))};
});"""
BUBBLE_TEXTS = "return [...document.querySelectorAll('.bub__text')].map(e => e.textContent);"


def bubbles(s):
    return [item for item in s.sync(FEED) if "mid" in item]


def day_labels(stamps_ms):
    """The separators the feed must show for messages at these times, all in the last hours."""
    today = datetime.date.today()
    labels = []
    last = None
    for ms in stamps_ms:
        day = datetime.datetime.fromtimestamp(ms / 1000).date()
        if day != last:
            labels.append("Сегодня" if day == today else "Вчера")
            last = day
    return labels


def open_chat_with_boris(s):
    """Anna logs in through the login screen and opens her chat with Boris; answers whether its
    messages are there."""
    s.wait_for("return document.querySelector('.card__title')?.textContent === 'Вход в Корвенну'",
               "the login screen")
    s.sync(FILL, "anna", "anna-pass")
    if not s.wait_for("return !!document.querySelector('.row--active') && !!document.querySelector('.bub')",
                      "the first chat open"):
        return False
    s.sync(OPEN_ROW, "Борис Петров")
    return s.wait_for("return !!document.querySelector('.chatview[aria-label=\"Чат: Борис Петров\"]')"
                      f" && document.querySelectorAll('.bub').length === {len(DIRECT_CHAT)}",
                      "the chat with Boris open")


def chat_view(driver, binary, client_binary, port, key, artifacts):
    s = Session(driver, binary)
    boris = None
    try:
        if not open_chat_with_boris(s):
            return
        listed = s.run("const chats = await api.invoke('list_chats', {});"
                       "const id = chats.find(c => c.title === 'Борис Петров').container_tenant_id;"
                       "return (await api.invoke('open_chat', {container_tenant_id: id, limit: 100}))"
                       ".map(m => m.timestamp_ms);")
        stamps = listed.get("ok") or []
        check(len(stamps) == len(DIRECT_CHAT), f"the chat's messages from the server: {listed}")

        feed = s.sync(FEED)
        check([i["day"] for i in feed if "day" in i] == day_labels(stamps), f"the day separators: {feed}")
        check("day" in feed[0], f"the feed opens with its day: {feed[0]}")
        shown = bubbles(s)
        check([b["text"] for b in shown] == DIRECT_CHAT, f"the messages: {shown}")
        check([b["right"] for b in shown] == [True, False, True], f"Anna's at the right, Boris's at the left: {shown}")
        check([b["ticks"] for b in shown] == ["Отправлено", None, "Отправлено"], f"ticks before Boris reads: {shown}")
        check([b["author"] for b in shown] == [None, "Борис Петров", None], f"the author on Boris's message: {shown}")
        check([b["quote"] for b in shown] == [None, DIRECT_CHAT[0], DIRECT_CHAT[1]], f"the reply quotes: {shown}")
        check(shown[1]["attachments"] == ["Открыть фото: pereval.png"], f"the picture's tile: {shown[1]}")
        # The tile's mini image comes through the media scheme.
        s.wait_for("const i = document.querySelector('.att-img img');"
                   "return !!i && i.complete && i.naturalWidth > 0 && !document.querySelector('.att-img__blur');",
                   "the picture tile loaded through the media scheme")
        check(shown[1]["chips"] == ["Снять реакцию 👍, всего 1", "Снять реакцию 🔥, всего 2"],
              f"the reactions with Anna's own: {shown[1]}")
        check(s.sync("return document.querySelector('.chatview__status').textContent;") == "в сети",
              "the direct chat's status line")

        boris = LineClient(client_binary, port, key, "boris", "boris-pass")
        chats = boris.call("ListChats")["Chats"]["chats"]
        direct = next((c["container_tenant_id"] for c in chats if c["title"] == "Анна Смирнова"), None)
        if not check(direct, f"Boris's chat with Anna: {chats}"):
            return

        marked = boris.call({"MarkRead": {"container_tenant_id": direct, "up_to_seq": 3}})
        check("ReadMarked" in marked, f"Boris marked the chat read: {marked}")
        s.wait_for("return [...document.querySelectorAll('.bub__ticks [aria-label]')]"
                   ".every(t => t.getAttribute('aria-label') === 'Прочитано')", "Anna's ticks read")
        check([b["ticks"] for b in bubbles(s)] == ["Прочитано", None, "Прочитано"], f"ticks after: {bubbles(s)}")

        # Anna reacts through the menu of Boris's message: its trigger, "Реакция", then the emoji.
        answer_mid = shown[1]["mid"]
        row = f'.bub[data-mid="{answer_mid}"]'
        s.sync(f"document.querySelector('{row} .bub__trigger').click(); return null;")
        if not s.wait_for("const m = document.querySelector('.bub-menu');"
                          " return !!m && getComputedStyle(m).visibility === 'visible';", "the action menu"):
            return
        click(s, ".bub-menu__item[aria-haspopup]")
        s.wait_for("return !!document.querySelector('.bub-menu__picker')", "the reaction picker")
        click(s, '.bub-menu__emoji[aria-label="Реакция 😂"]')
        s.wait_for(f"return [...document.querySelectorAll('{row} .bub__chip')]"
                   ".some(c => c.getAttribute('aria-label') === 'Снять реакцию 😂, всего 1')", "Anna's reaction")
        check(s.sync("return document.querySelectorAll('.bub-menu').length;") == 0, "the menu closed")
        opened = boris.call({"OpenChat": {"container_tenant_id": direct, "limit": 100}})
        seen = next((m["reactions"] for m in opened.get("ChatOpened", {}).get("messages", [])
                     if m["message_id"] == answer_mid), None)
        check(seen is not None and {"emoji": "😂", "count": 1, "mine": False} in seen,
              f"Boris sees Anna's reaction: {seen}")

        # A message Boris writes shows up in Anna's feed, and goes when he deletes it.
        note = "Борис: это сообщение я сейчас удалю"
        sent = boris.call({"SendMessage": {"container_tenant_id": direct, "text": note, "reply_to": None}})
        mid = sent.get("MessageAccepted", {}).get("message_id")
        if not check(mid, f"the peer took Boris's message: {sent}"):
            return
        note_js = json.dumps(note, ensure_ascii=False)
        s.wait_for(f"return [...document.querySelectorAll('.bub__text')].some(e => e.textContent === {note_js})",
                   "Boris's message in Anna's feed")
        deleted = boris.call({"DeleteMessage": {"container_tenant_id": direct, "message_id": mid}})
        check("MessageDeleted" in deleted, f"Boris deleted his message: {deleted}")
        s.wait_for(f"return !document.querySelector('.bub[data-mid=\"{mid}\"]')", "the deleted message gone")
        check(s.sync(BUBBLE_TEXTS) == DIRECT_CHAT, f"the feed after the deletion: {s.sync(BUBBLE_TEXTS)}")

        theme_shot(driver, s, artifacts, "dark", "Тёмная", "korvenna-chat")
        theme_shot(driver, s, artifacts, "light", "Светлая", "korvenna-chat")
    finally:
        if boris:
            boris.close()
        s.end()


def main():
    return peer_check_main("chat_view_check", chat_view)


if __name__ == "__main__":
    sys.exit(main())
