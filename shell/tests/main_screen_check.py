#!/usr/bin/env python3
"""The main screen of the test build against the test peer, with a second client beside it.

    main_screen_check.py <korvenna_test_shell> <korvenna_peer> <peer_line_client> <artifact folder>

Anna logs in through the login screen: the main screen lists the peer's demo chats in the server's
order and opens the first one, marked read. She opens her chat with Boris; Boris, logged in through
the peer tests' own client, writes to it, and his messages appear in her open chat without any
chat or list being loaded again; his message to another of her chats gives that chat's row his
text and one more unread. Screenshots of the main screen in the dark and the light theme go to the
artifact folder.
"""
import json
import sys

from korvenna_gui import DIRECT_CHAT, FILL, OPEN_ROW, LineClient, Session, check, peer_check_main, theme_shot

# The peer's demo chats as Anna sees them, newest message first.
DEMO_ORDER = ["Новости клуба", "Книжный клуб", "Походный клуб", "Борис Петров", "Избранное"]

ROWS = """return [...document.querySelectorAll('.row')].map(r => ({
    title: r.querySelector('.row__title').textContent,
    snippet: r.querySelector('.row__snippet').textContent,
    unread: Number(r.querySelector('.row__badge')?.textContent ?? 0),
    active: r.classList.contains('row--active')}));"""
FEED = "return [...document.querySelectorAll('.bub__text')].map(e => e.textContent);"
# Every command the page sends from here on, by name: it reaches the shell only through fetch.
COUNT_COMMANDS = """window.__commands = [];
if (!window.__countingFetch) {
  const pass = window.fetch;
  window.fetch = (input, init) => {
    window.__commands.push(String(input).split('/ipc/')[1]);
    return pass(input, init);
  };
  window.__countingFetch = true;
}
return null;"""


def row(s, title):
    return next((r for r in s.sync(ROWS) if r["title"] == title), None)


def main_screen(driver, binary, client_binary, port, key, artifacts):
    s = Session(driver, binary)
    boris = None
    try:
        s.wait_for("return document.querySelector('.card__title')?.textContent === 'Вход в Корвенну'",
                   "the login screen")
        s.sync(FILL, "anna", "anna-pass")
        if not s.wait_for("return !!document.querySelector('.row--active')"
                          " && document.querySelectorAll('.bub__text').length > 0", "the first chat open"):
            return
        rows = s.sync(ROWS)
        check([r["title"] for r in rows] == DEMO_ORDER, f"the demo chats in the server's order: {rows}")
        listed = s.run("return (await api.invoke('list_chats', {})).map(c => c.title);")
        check(listed.get("ok") == [r["title"] for r in rows], f"the rows as the server lists them: {listed}")
        check(rows[0]["active"], f"the first chat is the open one: {rows[0]}")

        # Opening a chat with unread messages marks them read on the server.
        hike = row(s, "Походный клуб")
        check(hike["unread"] > 0, f"unread messages in the group: {hike}")
        s.sync(OPEN_ROW, "Походный клуб")
        s.wait_for("return !!document.querySelector('.row--active .row__title')?.textContent.includes('Походный')"
                   " && !document.querySelector('.row--active .row__badge')", "the group open and read")
        unread = s.run("return (await api.invoke('list_chats', {})).find(c => c.title === 'Походный клуб').unread;")
        check(unread == {"ok": 0}, f"the group's unread count on the server after opening it: {unread}")

        s.sync(OPEN_ROW, "Борис Петров")
        if not s.wait_for("return !!document.querySelector('.chatview[aria-label=\"Чат: Борис Петров\"]')"
                          f" && document.querySelectorAll('.bub__text').length === {len(DIRECT_CHAT)}",
                          "the chat with Boris open"):
            return
        check(s.sync(FEED) == DIRECT_CHAT, f"the chat with Boris: {s.sync(FEED)}")
        s.sync(COUNT_COMMANDS)

        boris = LineClient(client_binary, port, key, "boris", "boris-pass")
        chats = boris.call("ListChats")["Chats"]["chats"]
        ids = {c["title"]: c["container_tenant_id"] for c in chats}
        direct, books = ids.get("Анна Смирнова"), ids.get("Книжный клуб")
        if not check(direct and books, f"Boris's chats: {chats}"):
            return

        sent = ["Борис пишет: добрался до дома", "Борис пишет: фото пришлю вечером"]
        for text in sent:
            boris.send(direct, text)
        s.wait_for(f"return document.querySelectorAll('.bub__text').length === {len(DIRECT_CHAT) + 2}",
                   "Boris's messages in the open chat")
        check(s.sync(FEED) == DIRECT_CHAT + sent, f"the open chat after Boris wrote: {s.sync(FEED)}")
        s.wait_for("return window.__commands.includes('mark_read')", "the pushed messages marked read")
        direct_row = row(s, "Борис Петров")
        check(direct_row == {"title": "Борис Петров", "snippet": sent[-1], "unread": 0, "active": True},
              f"the open chat's row: {direct_row}")

        before = row(s, "Книжный клуб")
        note = "Книжный клуб: в пятницу начинаем с третьей части"
        boris.send(books, note)
        note_js = json.dumps(note, ensure_ascii=False)
        s.wait_for("return [...document.querySelectorAll('.row')].some(r => r.querySelector('.row__title')"
                   f".textContent === 'Книжный клуб' && r.querySelector('.row__snippet').textContent === {note_js});",
                   "the other chat's row")
        after = row(s, "Книжный клуб")
        check(after == {**before, "snippet": note, "unread": before["unread"] + 1},
              f"the other chat's row: {before} then {after}")
        check([r["title"] for r in s.sync(ROWS)] == DEMO_ORDER, "the rows keep their order")
        check(s.sync(FEED) == DIRECT_CHAT + sent, "the open chat is left as it was")
        commands = s.sync("return window.__commands;")
        check(not {"open_chat", "list_chats"} & set(commands), f"nothing was loaded again: {commands}")

        theme_shot(driver, s, artifacts, "dark", "Тёмная")
        theme_shot(driver, s, artifacts, "light", "Светлая")
    finally:
        if boris:
            boris.close()
        s.end()


def main():
    return peer_check_main("main_screen_check", main_screen)


if __name__ == "__main__":
    sys.exit(main())
