#!/usr/bin/env python3
"""What the chat list shows follows the server, whatever comes first.

A removal while a chat is being opened: every OpenChat goes unanswered (the peer's request fault,
switched on while it runs); Anna clicks her chat with Boris, whose opening waits; Boris writes
"секрет" and deletes it; Anna picks another chat, whose opening waits too. Her row of the chat
with Boris must not keep "секрет": it shows what his own row shows. Once the opens are answered
again, both chats open.

A read in another window: Anna has a second window of her own account; Boris writes twice in the
group. Both of Anna's windows show two more unread there; she opens the group in the first; the
second's badge goes, as the server counts nothing unread for her there.
"""
import sys

from two_users import check, has_text, js, scenario_main, shows_text

SECRET = "Борис: секрет, который я удалю"
GROUP = "Походный клуб"
IN_GROUP = ["Борис: в субботу в семь", "Борис: у вокзала"]


def row(title):
    """A script: the chat list's row `title` as {snippet, badge}, or null."""
    return ("const r = [...document.querySelectorAll('.row')]"
            f".find(r => r.querySelector('.row__title').textContent === {js(title)});"
            " return r ? {snippet: r.querySelector('.row__snippet').textContent,"
            " badge: r.querySelector('.row__badge')?.textContent ?? null} : null;")


def row_is(title, condition):
    """A script: the row `title` satisfies `condition` (an expression of `r`)."""
    return f"const r = (() => {{ {row(title)} }})(); return !!r && ({condition});"


def removal_while_opening(run, anna, boris):
    if not (anna.open_chat("Избранное") and boris.open_chat("Анна Смирнова")):
        return
    if not run.peer.control("fault-request silence OpenChat"):
        return
    try:
        # The chat shows its header at once; its messages wait for the answer that does not come.
        if not anna.open_chat("Борис Петров"):
            return
        if not boris.send(SECRET):
            return
        anna.wait_for(row_is("Борис Петров", f"r.snippet === {js(SECRET)}"), "the row showing Boris's message")
        if not (boris.menu(SECRET, "Удалить")
                and boris.wait_for(f"return !{has_text(SECRET)}", "his message gone from his feed")):
            return
        # Boris's own row, read again from the server after his deletion.
        if not boris.wait_for(row_is("Анна Смирнова", f"r.snippet !== {js(SECRET)}"), "his row without it"):
            return
        server_snippet = boris.sync(row("Анна Смирнова"))["snippet"]
        if not anna.open_chat("Избранное"):
            return
        if not anna.wait_for(row_is("Борис Петров", f"r.snippet === {js(server_snippet)}"),
                             f"her row of the chat with Boris showing {server_snippet!r}, as the server holds"):
            check(False, f"anna: the row after the removal: {anna.sync(row('Борис Петров'))}")
        check(anna.holds(row_is("Борис Петров", f"r.snippet !== {js(SECRET)}"), seconds=3),
              "anna: the deleted message came back as the row's snippet")
        anna.screenshot("removed-while-opening")
    finally:
        run.peer.control("fault-request none")
    # The opens answered again: the chat opens, without the message.
    if anna.open_chat("Борис Петров") and anna.wait_for("return !!document.querySelector('.bub')", "the chat's messages"):
        check(not anna.sync(f"return {has_text(SECRET)}"), "anna: the deleted message in her feed")


def read_in_another_window(run, anna, boris):
    second = run.user("anna-second")
    if not second.login("anna"):
        return
    for user in (anna, second):
        if not user.open_chat("Избранное"):
            return
    if not boris.open_chat(GROUP):
        return
    before = {user.name: int((user.sync(row(GROUP)) or {}).get("badge") or 0) for user in (anna, second)}
    for text in IN_GROUP:
        if not boris.send(text):
            return
    for user in (anna, second):
        badge = str(before[user.name] + len(IN_GROUP))
        if not user.wait_for(row_is(GROUP, f"r.snippet === {js(IN_GROUP[-1])} && r.badge === {js(badge)}"),
                             f"the group's {badge} unread messages"):
            check(False, f"{user.name}: the group's row: {user.sync(row(GROUP))}")
            return
    second.screenshot("unread-before-the-read")
    if not (anna.open_chat(GROUP) and anna.wait_for(shows_text(IN_GROUP[-1]), "Boris's messages in the group")):
        return
    if not second.wait_for(row_is(GROUP, "r.badge === null"), "the group's badge gone after the read in the first window"):
        check(False, f"anna-second: the group's row after the read elsewhere: {second.sync(row(GROUP))}")
    second.screenshot("read-in-the-other-window")


def body(run):
    users = run.anna_and_boris(in_their_chat=False)
    if not users:
        return
    anna, boris = users
    removal_while_opening(run, anna, boris)
    read_in_another_window(run, anna, boris)


if __name__ == "__main__":
    sys.exit(scenario_main("server_order", body))
