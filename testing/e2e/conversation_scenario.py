#!/usr/bin/env python3
"""Conversation: Anna writes to Boris while he looks at another chat; his chat list shows it
unread, her tick says "Отправлено" until he opens the chat, then "Прочитано". Boris answers with a
reply to her message: while he types, her header says "Борис Петров печатает…"; his reply comes
with its quote, and since her chat is open it is read at once: his tick says "Прочитано". Anna
reacts to the reply and Boris sees the reaction; she deletes her message and it goes from his
feed, and his reply quotes it in neither window. She writes once more while both look at the chat
and deletes it: neither window's row keeps its text. Last, while he is elsewhere again, she writes
once more and deletes it unread: his chat list then shows neither its text nor an unread badge for
it.
"""
import sys

from two_users import check, has_text, js, scenario_main, shows_text

TEXT = "Анна: Борис, ты завтра идёшь в поход?"
REPLY = "Борис: иду, рюкзак уже собран"
GONE = "Анна: это я удалю, пока не прочитал"
OPEN_GONE = "Анна: а это удалю у нас обоих на глазах"
TYPING = "return document.querySelector('.chatview__status')?.textContent === 'Борис Петров печатает…'"


def row(title):
    return ("const r = [...document.querySelectorAll('.row')]"
            f".find(r => r.querySelector('.row__title').textContent === {js(title)});"
            " return r ? {snippet: r.querySelector('.row__snippet').textContent,"
            " badge: r.querySelector('.row__badge')?.getAttribute('aria-label') ?? null} : null;")


def ticks(user, text):
    bubble = user.bubble(text)
    return bubble and user.sync(f"return document.querySelector('{bubble} .bub__ticks [aria-label]')"
                                "?.getAttribute('aria-label') ?? null")


def body(run):
    anna, boris = run.user("anna"), run.user("boris")
    if not (anna.login() and boris.login() and boris.open_chat("Избранное") and anna.open_chat("Борис Петров")):
        return

    # Unread on his side while he is elsewhere (one more than the demo chat had); sent, not read,
    # on hers.
    before = boris.sync(row("Анна Смирнова"))
    unread = int(((before or {}).get("badge") or "0").split()[0])
    if not anna.send(TEXT):
        return
    boris.wait_for(f"const r = (() => {{ {row('Анна Смирнова')} }})();"
                   f" return r?.snippet === {js(TEXT)} && r?.badge === '{unread + 1} непрочитанных';",
                   f"Anna's message unread in the chat list ({unread} before)")
    check(ticks(anna, TEXT) == "Отправлено", f"anna: the tick before Boris reads: {ticks(anna, TEXT)!r}")
    anna.screenshot("sent")
    boris.screenshot("unread")

    # He opens the chat: the message is there, and her tick turns.
    if not (boris.open_chat("Анна Смирнова") and boris.wait_for(shows_text(TEXT), "Anna's message in the feed")):
        return
    anna.wait_for(f"return document.querySelector('{anna.bubble(TEXT)} .bub__ticks [aria-label]')"
                  "?.getAttribute('aria-label') === 'Прочитано'", "her tick read once Boris opened the chat")
    anna.screenshot("read")

    # His reply to her message, typed in two goes: the typing line shows on her side in between.
    if not boris.menu(TEXT, "Ответить") or not boris.wait_for(
            "return !!document.querySelector('.composer__reply')", "the reply strip"):
        return
    boris.type("Борис: иду, рюкзак")
    if anna.wait_for(TYPING, "Boris's typing line"):
        anna.screenshot("typing")
    boris.type(" уже собран\ue007")
    anna.wait_for(f"return [...document.querySelectorAll('.bub')].some(b =>"
                  f" b.querySelector('.bub__text')?.textContent === {js(REPLY)}"
                  f" && b.querySelector('.bub__preview')?.textContent === {js(TEXT)})",
                  "Boris's reply with the quote of her message")
    anna.wait_for("return document.querySelector('.chatview__status')?.textContent === 'в сети'",
                  "the typing line gone with his message")
    anna.screenshot("reply")
    # She has the chat open, so his reply is read as it comes: his tick turns without her doing anything.
    boris.wait_for(f"return document.querySelector('{boris.bubble(REPLY)} .bub__ticks [aria-label]')"
                   "?.getAttribute('aria-label') === 'Прочитано'", "his reply read by Anna's open chat")

    # Her reaction on his reply, seen on his side.
    if anna.react(REPLY, "😂"):
        anna.wait_for(f"return !!document.querySelector('{anna.bubble(REPLY)}"
                      " .bub__chip[aria-label=\"Снять реакцию 😂, всего 1\"]')", "her own reaction")
    reply = boris.bubble(REPLY)
    if check(reply, "boris: his reply in his feed"):
        if boris.wait_for(f"return !!document.querySelector('{reply}"
                          " .bub__chip[aria-label=\"Поставить реакцию 😂, всего 1\"]')", "Anna's reaction"):
            boris.screenshot("reaction")

    # She deletes her message: it goes from his feed, his reply stays, and in both windows the reply
    # no longer quotes it.
    if anna.menu(TEXT, "Удалить"):
        anna.wait_for(f"return !{has_text(TEXT)}", "her message gone from her feed")
        if boris.wait_for(f"return !{has_text(TEXT)}", "Anna's deleted message gone"):
            check(boris.holds(shows_text(REPLY), seconds=5), "boris: his reply stays after her deletion")
            for user in (anna, boris):
                user.wait_for(f"return {has_text(REPLY)} && ![...document.querySelectorAll('.bub__preview')]"
                              f".some(e => e.textContent === {js(TEXT)})", "the reply without the deleted quote")
            boris.screenshot("deleted")
            anna.screenshot("deleted")

    # Her last message deleted while both have the chat open: neither row keeps its text.
    rows = {anna: "Борис Петров", boris: "Анна Смирнова"}
    if anna.send(OPEN_GONE) and boris.wait_for(shows_text(OPEN_GONE), "her message in the open chat"):
        for user, title in rows.items():
            user.wait_for(f"return (() => {{ {row(title)} }})()?.snippet === {js(OPEN_GONE)}", "the row showing it")
        if anna.menu(OPEN_GONE, "Удалить"):
            for user, title in rows.items():
                gone = (f"const r = (() => {{ {row(title)} }})();"
                        f" return !{has_text(OPEN_GONE)} && r?.snippet === {js(REPLY)};")
                if not user.wait_for(gone, "the deleted message gone from the feed and the row"):
                    check(False, f"{user.name}: the row after the deletion: {user.sync(row(title))}")
            anna.screenshot("deleted-in-open-chat")

    # A message deleted before he read it leaves nothing in his chat list.
    if not boris.open_chat("Избранное"):
        return
    before = boris.sync(row("Анна Смирнова"))
    badge = (before or {}).get("badge")
    unread = int((badge or "0").split()[0])
    if not anna.send(GONE):
        return
    seen = (f"const r = (() => {{ {row('Анна Смирнова')} }})();"
            f" return r?.snippet === {js(GONE)} && r?.badge === '{unread + 1} непрочитанных';")
    if not boris.wait_for(seen, f"her message unread in his chat list (before: {before})"):
        return
    boris.screenshot("unread-before-deletion")
    if anna.menu(GONE, "Удалить") and anna.wait_for(f"return !{has_text(GONE)}", "the message gone from her feed"):
        cleared = (f"const r = (() => {{ {row('Анна Смирнова')} }})();"
                   f" return !!r && r.snippet !== {js(GONE)} && r.badge === {js(badge)};")
        if not boris.wait_for(cleared, "the deleted message's text and badge gone from his chat list"):
            check(False, f"boris: the row after the deletion: {boris.sync(row('Анна Смирнова'))}")
        boris.screenshot("deleted-unread")


if __name__ == "__main__":
    sys.exit(scenario_main("conversation", body))
